// Owning pointers and optional values, with the checks on empty ones.
#include "Optional.h"
#include "PtrOwner.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

using namespace Kst;
using namespace KstContainerTest;

// Exercises single ownership through CPtrOwner and a value that may be missing through COptional.
// Live objects are counted to show when each is created and destroyed. Access to an empty holder
// is an internal error, while SafePtr and ValueOr are the ways to ask without one.
TEST(PtrOwner, DeletesItsObject) {
    CTracked::s_live = 0;
    {
        CPtrOwner<CTracked> owner(new CTracked(3));
        EXPECT_EQ(3, owner->value);
        EXPECT_EQ(3, (*owner).value);
        EXPECT_EQ(3, owner.Ptr()->value);
        // Replacing the object deletes the old one, so one remains alive.
        owner.Reset(new CTracked(4));
        EXPECT_EQ(1, CTracked::s_live);
        CPtrOwner<CTracked> other(std::move(owner));
        EXPECT_TRUE(owner.IsNull());
        EXPECT_EQ(4, other->value);
        // Detach gives the object up without deleting it, so the caller must. The owner is then
        // null and can take a new object.
        delete other.Detach();
        EXPECT_TRUE(other.IsNull());
        other.Reset(new CTracked(5));
    }
    EXPECT_EQ(0, CTracked::s_live);
}

TEST(PtrOwner, DereferencingAnEmptyOwnerIsAnInternalError) {
    CPtrOwner<CTracked> empty;
    ExpectInternalError(L"Inc\\PtrOwner", 203, [&] { (void)empty->value; }, "operator->");
    ExpectInternalError(L"Inc\\PtrOwner", 219, [&] { (void)(*empty).value; }, "operator*");
    ExpectInternalError(L"Inc\\PtrOwner", 226, [&] { (void)empty.Ptr(); }, "Ptr");
    EXPECT_EQ(nullptr, empty.SafePtr());
}

TEST(Optional, ValueLifetimeAndEmptyCheck) {
    CTracked::s_live = 0;
    {
        COptional<CTracked> optional;
        EXPECT_FALSE(optional.IsValid());
        EXPECT_EQ(0, CTracked::s_live) << "no value constructed while empty";
        ExpectInternalError(L"Inc\\Optional", 233, [&] { (void)optional.Value(); });
        optional = CTracked(8);
        EXPECT_TRUE(optional.IsValid());
        EXPECT_EQ(8, optional.Value().value);
        // The copy constructs a value of its own, which is why resetting it leaves the first one
        // alive.
        COptional<CTracked> copy(optional);
        EXPECT_EQ(2, CTracked::s_live);
        copy.Reset();
        EXPECT_FALSE(copy.IsValid());
        EXPECT_EQ(1, CTracked::s_live);
        EXPECT_EQ(-5, copy.ValueOr(CTracked(-5)).value);
    }
    EXPECT_EQ(0, CTracked::s_live);
}
