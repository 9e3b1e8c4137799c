#include "AppTestSupport.h"

namespace {

// The steps run inside an initialised framework, as in the utility.
class CFrameworkEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(Kst::InitializeFramework(nullptr, nullptr)); }
    void TearDown() override { Kst::DeinitializeFramework(); }
};

const testing::Environment* const kFramework =
    testing::AddGlobalTestEnvironment(new CFrameworkEnvironment);

}  // namespace
