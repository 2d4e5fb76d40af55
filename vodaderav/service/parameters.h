// The shop and system parameter sets. The sets themselves belong to the base data; this
// client downloads one onto a copy of the current set and hands the copy back whole.
#pragma once

#include <functional>
#include <string>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct ParametersService : ShopClient {
  // GET Server + "/api/k7/shop/parameter/get?shopid=%s". `current` gives a copy of the set
  // in use, `replace` installs the updated copy. Keys absent from the reply keep their
  // values; a failure reply's data keys are applied too. At start-up (isFirst) a failure
  // is repeated up to 10 more times at once and then ends the process; on a refresh it is
  // logged at Error.
  template <class Set>
  void GetShopPrrameters(const std::string& shopID, const std::function<Set()>& current,
                         const std::function<void(Set)>& replace, bool isFirst) const {
    Download(ShopParametersURL(shopID), "shopParameters", Applier<Set>(current, replace), isFirst);
  }

  // GET Server + "/api/k7/system/parameter/get", the same rule with "sysParameters".
  template <class Set>
  void GetPrrameters(const std::function<Set()>& current, const std::function<void(Set)>& replace,
                     bool isFirst) const {
    Download(SystemParametersURL(), "sysParameters", Applier<Set>(current, replace), isFirst);
  }

  static std::string ShopParametersURL(const std::string& shopID);
  static std::string SystemParametersURL();

 private:
  // Decodes a reply's data onto a copy of the current set and installs it.
  using Apply = std::function<Status(const jsonx::Json& data)>;

  template <class Set>
  static Apply Applier(const std::function<Set()>& current, const std::function<void(Set)>& replace) {
    return [current, replace](const auto& data) -> Status {  // generic: instantiated where it is used
      if (data.is_null()) return {};
      Set working = current();
      auto st = jsonx::Decode(data, working);
      if (!st.ok()) return st;
      replace(std::move(working));
      return {};
    };
  }

  // One request: the failure text, or none.
  Status FetchOnce(const std::string& url, const Apply& apply) const;
  void Download(const std::string& url, const char* word, const Apply& apply, bool isFirst) const;
};

}  // namespace vdr::service
