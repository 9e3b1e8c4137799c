// Run by EventLogTest.sh, not by the test program itself: Wine shows what the event log receives
// only on the Unix standard error of the wine64 process, which a Windows test cannot read.
#include "MessageHandlers.h"

#include "Errors.h"
#include "Framework.h"
#include "Message.h"

#include <gtest/gtest.h>

using namespace Kst;

TEST(EventLogProbe, DISABLED_ReportsMessagesAndExceptions) {
    SetApplicationTitle(CUnicodeString(L"Kestrel Event Probe"));

    CEventLogMessageHandler named(CUnicodeString(L"Probe Source"));
    {
        CMessageHandlerScope scope(&named);
        // Exceptions: error events with the source name and the text; the silent one is dropped.
        ReportException(new CCheckException(ERR_DIVIDE_ZERO, L"probe-parameter", L"", L""));
        ReportException(new CUserException);
        // Messages: caption and text, typed by the icon.
        EXPECT_EQ(IDOK, ShowMessage(L"probe warning", MB_OKCANCEL));
        EXPECT_EQ(IDOK, ShowMessage(L"probe information", MB_OK | MB_ICONINFORMATION));
        EXPECT_EQ(IDRETRY, ShowMessage(L"probe error", MB_RETRYCANCEL | MB_ICONERROR));
    }
    CEventLogMessageHandler unnamed;
    CMessageHandlerScope scope(&unnamed);
    ReportException(new CCheckException(ERR_DIVIDE_ZERO, L"unnamed-source", L"", L""));
}
