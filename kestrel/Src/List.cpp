// Intrusive doubly-linked lists.
#include "List.h"

namespace Kst {

CListBase::~CListBase() {
    // Each node is detached before it is deleted, so its destructor finds nothing to unlink.
    while (m_first) {
        CListNodeBase* node = m_first;
        m_first = node->m_next;
        node->m_list = nullptr;
        node->m_prev = nullptr;
        node->m_next = nullptr;
        delete node;
    }
    m_last = nullptr;
}

void CListBase::AddFirstNode(CListNodeBase* node) {
    // Unlink first lets a node move here from another list, or from elsewhere in this one. It also
    // clears both neighbour pointers, so m_prev is already null, as the head requires.
    node->Unlink();
    node->m_list = this;
    node->m_next = m_first;
    if (m_first)
        m_first->m_prev = node;
    else
        m_last = node;
    m_first = node;
}

void CListBase::AddLastNode(CListNodeBase* node) {
    node->Unlink();
    node->m_list = this;
    node->m_prev = m_last;
    if (m_last)
        m_last->m_next = node;
    else
        m_first = node;
    m_last = node;
}

// A node that is in no list is left alone. The node itself survives, but the list's destructor
// will no longer delete it.
void CListNodeBase::Unlink() {
    if (!m_list)
        return;
    // Without a previous neighbour the node is the head, so the list's own pointer moves instead.
    if (m_prev)
        m_prev->m_next = m_next;
    else
        m_list->m_first = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    else
        m_list->m_last = m_prev;
    m_list = nullptr;
    m_prev = nullptr;
    m_next = nullptr;
}

}  // namespace Kst
