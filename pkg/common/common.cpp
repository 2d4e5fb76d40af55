/*
 * Keeps the tenant and shop identity of the process in one mutex-guarded record and hands out
 * copies of its fields. The text accessors go through Read and Write, which pick the field by
 * member pointer; the tenant number has its own locked pair. Each call locks for a single field,
 * so two getters in a row can straddle a setter and return values from different moments.
 */
#include "pkg/common/common.h"

#include <mutex>
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::common {

namespace {

struct Identity {
  std::mutex mu;
  int tenant_id = 0;
  std::string tenant_code, shop_id, shop_code, shop_name, server_ver;
};

Identity& Id() {
  static NoDestroy<Identity> id;  // pool threads may read it during exit
  return *id;
}

// The copy is made while the lock is held, so a caller never keeps a reference into a string that
// another thread is replacing.
std::string Read(std::string Identity::*field) {
  Identity& id = Id();
  std::lock_guard lk(id.mu);
  return id.*field;
}

void Write(std::string Identity::*field, std::string v) {
  Identity& id = Id();
  std::lock_guard lk(id.mu);
  id.*field = std::move(v);
}

std::map<int, std::string> MakeHexStrs() {
  std::map<int, std::string> m;
  for (int k = 0; k < 16; ++k) m[k] = std::string(1, "0123456789ABCDEF"[k]);
  return m;
}

}  // namespace

const std::map<int, std::string> HexStrs = MakeHexStrs();

int CurTenantID() {
  Identity& id = Id();
  std::lock_guard lk(id.mu);
  return id.tenant_id;
}

void SetCurTenantID(int v) {
  Identity& id = Id();
  std::lock_guard lk(id.mu);
  id.tenant_id = v;
}

// Gives "0" until a tenant id has been set.
std::string CurTenantIDText() { return std::to_string(CurTenantID()); }

std::string CurTenantCode() { return Read(&Identity::tenant_code); }
void SetCurTenantCode(std::string v) { Write(&Identity::tenant_code, std::move(v)); }
std::string CurShopID() { return Read(&Identity::shop_id); }
void SetCurShopID(std::string v) { Write(&Identity::shop_id, std::move(v)); }
std::string CurShopCode() { return Read(&Identity::shop_code); }
void SetCurShopCode(std::string v) { Write(&Identity::shop_code, std::move(v)); }
std::string CurShopName() { return Read(&Identity::shop_name); }
void SetCurShopName(std::string v) { Write(&Identity::shop_name, std::move(v)); }
std::string ServerVer() { return Read(&Identity::server_ver); }
void SetServerVer(std::string v) { Write(&Identity::server_ver, std::move(v)); }

}  // namespace vdr::common
