// An archivable object for tests that load and store chains of objects: a number, a text and a
// child object. Each test program registers it under a class name of its own.
#pragma once

#include "Archive.h"
#include "Object.h"
#include "UnicodeString.h"

namespace KstTest {

class CArchiveTestNode : public Kst::IObject {
public:
    int Number = 0;
    Kst::CUnicodeString Text;
    Kst::CObjectPtr<Kst::IObject> Child;

    void Serialize(Kst::CArchive& archive) override {
        if (archive.IsStoring()) {
            archive.WriteCount(Number);
            Text.Serialize(archive);
            archive.WriteObject(Child.Get());
        } else {
            Number = archive.ReadCount();
            Text.Serialize(archive);
            Child = archive.ReadObject();
        }
    }
};

}  // namespace KstTest
