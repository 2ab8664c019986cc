#pragma once
// The exception hierarchy that users see: the conversion thread shows the class
// name, " — " and the message, so every class reports its own name.
#include <string>

// Base of every error the system reports. Cancellation is deliberately not one.
class Exception {
 public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  virtual ~Exception() = default;
  const std::string& Message() const { return FMessage; }
  virtual const char* ClassName() const { return "Exception"; }
  // "ClassName — Message", as a failure is shown to the user.
  std::string Describe() const;

 private:
  std::string FMessage;
};

#define LUMOVAR_DECLARE_ERROR(Name, Base)                          \
  class Name : public Base {                                       \
   public:                                                         \
    using Base::Base;                                              \
    const char* ClassName() const override { return #Name; }       \
  }

LUMOVAR_DECLARE_ERROR(EConvertError, Exception);        // bad or unexpected content
LUMOVAR_DECLARE_ERROR(EInOutError, Exception);          // file and temporary names
LUMOVAR_DECLARE_ERROR(EWriteError, Exception);          // writing the log file
LUMOVAR_DECLARE_ERROR(EArgumentException, Exception);   // a caller's argument is unusable
LUMOVAR_DECLARE_ERROR(EArgumentNilException, EArgumentException);  // a required object was not given
LUMOVAR_DECLARE_ERROR(EFileNotFoundException, Exception);

// An operating-system error with the system's text for its code.
class EOSError : public Exception {
 public:
  EOSError(std::string AMessage, int AErrorCode) : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  // "System Error. Code: N. <system text>", optionally behind a context prefix.
  static EOSError FromCode(int AErrorCode, const std::string& AContext = std::string());
  int ErrorCode() const { return FErrorCode; }
  const char* ClassName() const override { return "EOSError"; }

 private:
  int FErrorCode;
};

// A stop requested by the user. Not an Exception, so generic error handlers
// neither catch nor log it by accident; it is never reported as an error.
class EOvrantCancelled {
 public:
  explicit EOvrantCancelled(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string& Message() const { return FMessage; }
  const char* ClassName() const { return "EOvrantCancelled"; }

 private:
  std::string FMessage;
};
