// The first failed download of a base-data refresh, for a caller that must report it
// (the console's "update data" answers failed, not success). A scope records, on its own
// thread, the first failure text the refresh loaders log; outside a scope they only log.
#pragma once

#include <optional>
#include <source_location>
#include <string>

namespace vdr::service {

class FirstRefreshFailure {
 public:
  FirstRefreshFailure();
  ~FirstRefreshFailure();
  FirstRefreshFailure(const FirstRefreshFailure&) = delete;
  FirstRefreshFailure& operator=(const FirstRefreshFailure&) = delete;

  // The first recorded text, if any download failed.
  const std::optional<std::string>& Text() const { return text_; }

  // Called by the loaders with the text they log for a failed refresh download.
  static void Record(const std::string& text);
  // A loader's failure line: logged at Error (with the loader's own source line) and
  // recorded.
  static void LogError(const std::string& text, std::source_location loc = std::source_location::current());

 private:
  std::optional<std::string> text_;
  FirstRefreshFailure* outer_;
};

}  // namespace vdr::service
