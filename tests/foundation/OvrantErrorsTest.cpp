/*
 * Checks that the exception classes report their class names and combined text, that a system
 * error code brings the system's own text into the message, and that cancelling passes by handlers
 * for ordinary errors.
 */
#include "foundation/OvrantErrors.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(OvrantErrors, ClassNamesAreThoseUsersSee) {
  struct Case { const Exception& e; const char* name; };
  EConvertError a("x"); EInOutError b("x"); EWriteError c("x"); EArgumentException d("x");
  EFileNotFoundException f("x"); EOSError g("x", 2); EArgumentNilException h("Log");
  for (const Case& c2 : {Case{a, "EConvertError"}, Case{b, "EInOutError"}, Case{c, "EWriteError"},
                        Case{d, "EArgumentException"}, Case{f, "EFileNotFoundException"}, Case{g, "EOSError"},
                        Case{h, "EArgumentNilException"}})
    EXPECT_STREQ(c2.e.ClassName(), c2.name);
  // E2 80 94 is the UTF-8 em dash that stands between class name and message.
  EXPECT_EQ(a.Describe(), "EConvertError \xE2\x80\x94 x");
  // A missing argument is caught where an unusable one is.
  EXPECT_NE(dynamic_cast<const EArgumentException*>(static_cast<const Exception*>(&h)), nullptr);
}

TEST(OvrantErrors, OSErrorCarriesTheSystemText) {
  EOSError e = EOSError::FromCode(ENOENT);
  EXPECT_EQ(e.ErrorCode(), ENOENT);
  EXPECT_NE(e.Message().find("Code: 2"), std::string::npos);
  EXPECT_NE(e.Message().find("No such file"), std::string::npos);
}

TEST(OvrantErrors, CancellationIsNotAnError) {
  bool caughtAsError = false, caughtAsCancel = false;
  try {
    // The inner handler takes whatever derives from Exception; the cancellation has to pass it and
    // reach the outer one with its text intact.
    try { throw EOvrantCancelled("stop"); } catch (const Exception&) { caughtAsError = true; }
  } catch (const EOvrantCancelled& c) { caughtAsCancel = c.Message() == "stop"; }
  EXPECT_FALSE(caughtAsError);
  EXPECT_TRUE(caughtAsCancel);
}
