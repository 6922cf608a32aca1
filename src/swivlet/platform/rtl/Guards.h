#pragma once

namespace swivlet {
// Small scope guards shared by the layers above.

// Sets a flag for the extent of a scope and clears it however the scope
// ends, an exception included (re-entrancy guards).
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace swivlet
