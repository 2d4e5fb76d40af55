// The shop identity and a few process-wide constants every package shares.
//
// The identity is set at start-up before the first cloud call; the tenant code is
// replaced after each download of the system parameters, possibly while other threads
// read it, so every value is read and written through these accessors.
#pragma once

#include <map>
#include <string>

namespace vdr::common {

int CurTenantID();
void SetCurTenantID(int id);

std::string CurTenantCode();
void SetCurTenantCode(std::string code);

std::string CurShopID();
void SetCurShopID(std::string id);

std::string CurShopCode();
void SetCurShopCode(std::string code);

std::string CurShopName();
void SetCurShopName(std::string name);

std::string ServerVer();
void SetServerVer(std::string ver);

// The decimal tenant id, as cloud headers and topics carry it.
std::string CurTenantIDText();

// 0..9 → "0".."9", 10..15 → "A".."F".
extern const std::map<int, std::string> HexStrs;

}  // namespace vdr::common
