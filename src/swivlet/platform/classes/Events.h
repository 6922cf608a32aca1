#pragma once
// Method-pointer events: an object and one of its methods, comparable, as
// form data binds them by method name. A handler is a method of any class
// derived from TObject that takes the event's arguments.

#include <swivlet/platform/classes/Classes.h>

namespace swivlet {

template <class... Args>
class TEvent {
 public:
  using Method = void (TObject::*)(Args...);

  TEvent() = default;
  template <class C>
  requires std::is_base_of_v<TObject, C> TEvent(C* object, void (C::*method)(Args...))
      : FData(object), FCode(static_cast<Method>(method)) {}

  TObject* Data() const { return FData; }
  Method Code() const { return FCode; }
  bool Assigned() const { return FData != nullptr && FCode != nullptr; }
  explicit operator bool() const { return Assigned(); }
  void operator()(Args... args) const {
    if (Assigned()) (FData->*FCode)(args...);
  }
  friend bool operator==(const TEvent& a, const TEvent& b) { return a.FData == b.FData && a.FCode == b.FCode; }

 private:
  TObject* FData = nullptr;
  Method FCode = nullptr;
};

using TNotifyEvent = TEvent<TObject*>;

}  // namespace swivlet
