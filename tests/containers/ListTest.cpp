// Intrusive lists: linking, unlinking on destruction, ownership of nodes.
#include "List.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Kst;

namespace {

// Exercises lists whose links live in the nodes themselves, through CItem, which derives from its
// own list node type and counts its live objects. A list owns the nodes linked into it and deletes
// them when destroyed, a node destroyed earlier takes itself out, and an unlinked node belongs to
// the caller. Forward and Backward walk the two directions separately, so that a link broken in
// one of them shows.
struct CItem : CListNode<CItem> {
    static int s_live;
    int value;
    explicit CItem(int v) : value(v) { ++s_live; }
    ~CItem() override { --s_live; }
};
int CItem::s_live = 0;

std::vector<int> Forward(const CList<CItem>& list) {
    std::vector<int> values;
    for (CItem* item = list.First(); item; item = item->Next())
        values.push_back(item->value);
    return values;
}

std::vector<int> Backward(const CList<CItem>& list) {
    std::vector<int> values;
    // Inserting at the front turns the walk from the end back into list order, so the result
    // compares directly with that of Forward.
    for (CItem* item = list.Last(); item; item = item->Prev())
        values.insert(values.begin(), item->value);
    return values;
}

}  // namespace

TEST(List, AddAtBothEnds) {
    CList<CItem> list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, list.First());
    list.AddLast(new CItem(2));
    list.AddFirst(new CItem(1));
    list.AddLast(new CItem(3));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Forward(list));
    EXPECT_EQ(Forward(list), Backward(list));
    EXPECT_EQ(&list, list.First()->Next()->List());
}

TEST(List, DestroyingANodeUnlinksIt) {
    // Which node goes: first, middle, last, the only one.
    const struct {
        int count, doomed;
    } rows[] = {{3, 0}, {3, 1}, {3, 2}, {1, 0}};
    for (const auto& row : rows) {
        CList<CItem> list;
        std::vector<CItem*> items;
        for (int i = 0; i < row.count; ++i) {
            items.push_back(new CItem(i));
            list.AddLast(items.back());
        }
        // Deleted while still linked: the destructor has to join the neighbours and correct the
        // ends of the list. The other pointers in items are merely borrowed, as the list deletes
        // those nodes.
        delete items[row.doomed];
        std::vector<int> expected;
        for (int i = 0; i < row.count; ++i)
            if (i != row.doomed)
                expected.push_back(i);
        EXPECT_EQ(expected, Forward(list)) << row.count << " nodes, deleted " << row.doomed;
        EXPECT_EQ(expected, Backward(list)) << row.count << " nodes, deleted " << row.doomed;
    }
}

TEST(List, MovingANodeBetweenLists) {
    CList<CItem> first, second;
    CItem* item = new CItem(1);
    first.AddLast(new CItem(0));
    first.AddLast(item);
    second.AddFirst(item);  // a node is in one list at a time
    EXPECT_EQ(std::vector<int>{0}, Forward(first));
    EXPECT_EQ(std::vector<int>{1}, Forward(second));
    EXPECT_EQ(&second, item->List());
    // After this no list owns the node, so the test has to delete it itself.
    item->Unlink();
    EXPECT_EQ(nullptr, item->List());
    EXPECT_TRUE(second.IsEmpty());
    delete item;
}

TEST(List, DestroyingAListDeletesItsNodes) {
    CItem::s_live = 0;
    {
        CList<CItem> list;
        for (int i = 0; i < 5; ++i)
            list.AddLast(new CItem(i));
        EXPECT_EQ(5, CItem::s_live);
    }
    EXPECT_EQ(0, CItem::s_live);
}
