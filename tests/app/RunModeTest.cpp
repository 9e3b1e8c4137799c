/*
 * Runs GetRunMode over a table of command lines and checks which ones select RM_Remove rather than
 * RM_Install. Nothing is started or removed: the function is given the text directly.
 */
#include "AppTestSupport.h"

using namespace Kst;
using namespace VmAoo;

TEST(RunModeTest, RemoveOnlyWithASwitchAnywhereInAnyCase) {
    struct Row {
        const wchar_t* arguments;
        TRunMode mode;
    };
    // The RM_Install rows are near misses, with no slash or dash directly before the complete
    // word. "--uninstall" still matches because its second dash is directly before it.
    const Row rows[] = {
        {L"", RM_Install},
        {L"/install", RM_Install},
        {L"uninstall", RM_Install},               // no slash or dash
        {L"/ uninstall", RM_Install},             // not one word
        {L"/uninstal", RM_Install},               // shorter than the switch
        {L"/uninstall", RM_Remove},
        {L"-uninstall", RM_Remove},
        {L"/UNINSTALL", RM_Remove},
        {L"-UnInstall", RM_Remove},
        {L"/uninstall /quiet", RM_Remove},        // further arguments
        {L"/quiet -uninstall", RM_Remove},        // not first
        {L"x/uninstallx", RM_Remove},             // inside a longer word
        {L"--uninstall", RM_Remove},
        {L"\"C:\\a b\\-uninstall.log\"", RM_Remove},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.mode, GetRunMode(CUnicodeString(row.arguments)))
            << "arguments " << testing::PrintToString(std::wstring(row.arguments));
}
