// Intrusive doubly-linked lists.
//
// An element class derives from CListNode<T> (T being the element class itself); a CList<T>
// links such elements without allocating. A node is in at most one list at a time.
//
// Ownership: the list owns its nodes. Destroying a list detaches every node and deletes it
// through its virtual destructor, so nodes must be created with new. Destroying a node first
// takes it out of its list. Not thread-safe; the owner locks.
//
//     class CJob : public CListNode<CJob> { ... };
//     CList<CJob> jobs;
//     jobs.AddLast(new CJob);
//     for (CJob* job = jobs.First(); job != nullptr; job = job->Next()) ...
#pragma once

namespace Kst {

class CListNodeBase;

class CListBase {
public:
    CListBase() : m_first(nullptr), m_last(nullptr) {}
    CListBase(const CListBase&) = delete;
    CListBase& operator=(const CListBase&) = delete;
    // Detaches and deletes every node.
    virtual ~CListBase();

    bool IsEmpty() const { return m_first == nullptr; }

protected:
    // A node already in a list (this one or another) is taken out of it first.
    void AddFirstNode(CListNodeBase* node);
    void AddLastNode(CListNodeBase* node);

    CListNodeBase* m_first;
    CListNodeBase* m_last;

    friend class CListNodeBase;
};

class CListNodeBase {
public:
    CListNodeBase() : m_list(nullptr), m_prev(nullptr), m_next(nullptr) {}
    // A copied node is not in a list.
    CListNodeBase(const CListNodeBase&) : CListNodeBase() {}
    CListNodeBase& operator=(const CListNodeBase&) { return *this; }
    // Takes the node out of its list.
    virtual ~CListNodeBase() { Unlink(); }

    // Takes the node out of its list (if any) without deleting it; the caller owns it then.
    void Unlink();

protected:
    CListBase* m_list;
    CListNodeBase* m_prev;
    CListNodeBase* m_next;

    friend class CListBase;
};

template <class T>
class CList;

template <class T, class TList = CList<T>>
class CListNode : public CListNodeBase {
public:
    // The neighbours, or null at the ends and outside a list.
    T* Next() const { return static_cast<T*>(static_cast<CListNode*>(m_next)); }
    T* Prev() const { return static_cast<T*>(static_cast<CListNode*>(m_prev)); }
    // The list holding the node, or null.
    TList* List() const { return static_cast<TList*>(m_list); }
};

template <class T>
class CList : public CListBase {
public:
    // Take ownership of `node`, linking it at the front or the back.
    void AddFirst(T* node) { AddFirstNode(AsBase(node)); }
    void AddLast(T* node) { AddLastNode(AsBase(node)); }

    // The ends, or null when empty.
    T* First() const { return AsElement(m_first); }
    T* Last() const { return AsElement(m_last); }

private:
    static CListNodeBase* AsBase(T* node) { return static_cast<CListNode<T, CList>*>(node); }
    static T* AsElement(CListNodeBase* node) {
        return static_cast<T*>(static_cast<CListNode<T, CList>*>(node));
    }
};

}  // namespace Kst
