#pragma once
// The platform's exception classes. Every error is raised through Raise<E>,
// so there is one place to break on and one way messages are formed.

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace swivlet {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

#define SWIVLET_EXCEPTION_CLASS(Name, Base) \
  class Name : public Base {                \
   public:                                  \
    using Base::Base;                       \
  }

SWIVLET_EXCEPTION_CLASS(EOutOfMemory, Exception);
SWIVLET_EXCEPTION_CLASS(EOutOfResources, EOutOfMemory);
SWIVLET_EXCEPTION_CLASS(EExternal, Exception);
SWIVLET_EXCEPTION_CLASS(EMathError, EExternal);
SWIVLET_EXCEPTION_CLASS(EInvalidOp, EMathError);
SWIVLET_EXCEPTION_CLASS(EZeroDivide, EMathError);
SWIVLET_EXCEPTION_CLASS(EOverflow, EMathError);
SWIVLET_EXCEPTION_CLASS(EIntOverflow, Exception);
SWIVLET_EXCEPTION_CLASS(ERangeError, Exception);
SWIVLET_EXCEPTION_CLASS(EConvertError, Exception);
SWIVLET_EXCEPTION_CLASS(EInvalidOperation, Exception);
SWIVLET_EXCEPTION_CLASS(EInvalidPointer, Exception);
SWIVLET_EXCEPTION_CLASS(EAbort, Exception);
SWIVLET_EXCEPTION_CLASS(EInvalidGraphic, Exception);
SWIVLET_EXCEPTION_CLASS(EInvalidGraphicOperation, Exception);
SWIVLET_EXCEPTION_CLASS(EStreamError, Exception);
SWIVLET_EXCEPTION_CLASS(EReadError, EStreamError);
SWIVLET_EXCEPTION_CLASS(EWriteError, EStreamError);
SWIVLET_EXCEPTION_CLASS(EFOpenError, EStreamError);
SWIVLET_EXCEPTION_CLASS(EFCreateError, EStreamError);
SWIVLET_EXCEPTION_CLASS(EClassNotFound, EReadError);
SWIVLET_EXCEPTION_CLASS(EComponentError, Exception);

#undef SWIVLET_EXCEPTION_CLASS

template <class E>
[[noreturn]] void Raise(std::string message) {
  throw E(std::move(message));
}

// The message of every EOutOfMemory raised for a failed allocation; short
// enough to be formed without allocating.
inline constexpr const char* SOutOfMemory = "Out of memory";

// Runs f and turns a std::bad_alloc escaping it into EOutOfMemory, so that a
// public call raises the platform's exception and nothing else when memory
// runs out. Whatever f changed must already be undone by its own guards.
template <class F>
decltype(auto) TranslateOutOfMemory(F&& f) {
  try {
    return static_cast<F&&>(f)();
  } catch (const std::bad_alloc&) {
    Raise<EOutOfMemory>(SOutOfMemory);
  }
}

}  // namespace swivlet
