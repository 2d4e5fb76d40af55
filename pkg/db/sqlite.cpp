/*
 * Runs SQL statements on a small pool of SQLite connections shared by threads. Exec, Query and
 * Transaction borrow a connection through Acquire, keep it in a Lease for the length of the
 * operation and hand it back through Release; between the two, RunOn prepares, binds, steps and
 * logs each statement. mu_ guards the idle list, the open count and the settable options, and cv_
 * wakes threads waiting in Acquire. LogStatement takes mu_ itself, so no statement may run while
 * it is held.
 */
#include "pkg/db/sqlite.h"

#include <cstring>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::db {

std::string AsText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return gofmt::Sprintf("%v", *d);
  return {};
}

// A real loses its fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
int64_t AsInt(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    // stoll reads a leading number and ignores what follows, so "12abc" gives 12; it throws on
    // "abc" or on a number too large for 64 bits, and both become 0.
    try {
      return std::stoll(*s);
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// Text is not parsed here, unlike in AsInt: the string "1.5" gives 0.
double AsReal(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

namespace {
// A file that is no database or whose pages are malformed is invalid input; the rest is
// told apart only by its text.
Error EngineError(sqlite3* db, int rc) {
  // The connection keeps the text of its latest failure only, so this must run before another call
  // on the same handle. Without a handle the general text for rc is used.
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Extended result codes carry the primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff
  // is 11, SQLITE_CORRUPT.
  const int primary = rc & 0xff;
  const ErrorCode code = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? ErrorCode::kInvalid : ErrorCode::kUnknown;
  return Error(msg ? msg : sqlite3_errstr(rc), code);
}
}  // namespace

// --- Conn, Stmt ---------------------------------------------------------------------

Conn::~Conn() {
  if (h_) sqlite3_close_v2(h_);
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

Status Stmt::Bind(const Values& args) {
  // SQLite treats an unbound parameter as NULL, so a short argument list would otherwise run with
  // wrong values and report nothing.
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(s_)) {
    return Error(gofmt::Sprintf("sql: expected %d arguments, got %d", sqlite3_bind_parameter_count(s_),
                                static_cast<int>(args.size())));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    const int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const Value& v = args[i];
    if (std::holds_alternative<std::monostate>(v)) rc = sqlite3_bind_null(s_, idx);
    else if (const auto* n = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(s_, idx, *n);
    else if (const auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(s_, idx, *d);
    else {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes the engine take its own copy, so args need not outlive the call.
      rc = sqlite3_bind_text64(s_, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return EngineError(db_, rc);
  }
  return {};
}

Result<bool> Stmt::Step() {
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return EngineError(db_, rc);
}

int Stmt::ColumnCount() const { return sqlite3_column_count(s_); }

std::string Stmt::ColumnName(int i) const {
  const char* n = sqlite3_column_name(s_, i);
  return n ? n : "";
}

// Valid only after Step returned true. The values are copied out, so the row stays usable after
// the next Step or the end of the statement.
Row Stmt::ReadRow() const {
  const int n = sqlite3_column_count(s_);
  Row row;
  row.reserve(n);
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(s_, i)) {
      case SQLITE_INTEGER:
        row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(s_, i)));
        break;
      case SQLITE_FLOAT:
        row.emplace_back(sqlite3_column_double(s_, i));
        break;
      case SQLITE_NULL:
        row.emplace_back(std::monostate{});
        break;
      // Text and blobs both end up as strings. The text is fetched before the byte count because
      // fetching may convert the value and change its length.
      default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        const int len = sqlite3_column_bytes(s_, i);
        row.emplace_back(std::string(p ? p : "", p ? static_cast<size_t>(len) : 0));
      }
    }
  }
  return row;
}

// --- Database -------------------------------------------------------------------------

// A connection borrowed from the pool for one operation, given back on every way out.
struct Database::Lease {
  Database* db;
  std::unique_ptr<Conn> conn;
  // Without this, an early return would close the connection but leave open_ unchanged and wake
  // nobody waiting in Acquire.
  ~Lease() {
    if (conn) db->Release(std::move(conn));
  }
};

Result<std::shared_ptr<Database>> Database::Open(const std::string& path, Options opts) {
  std::shared_ptr<Database> d(new Database(path, opts));
  // Open one connection now so that an unusable file is reported at start, not later.
  auto c = d->OpenConn();
  if (!c.ok()) return c.error();
  d->Release(std::move(c.value()));
  return d;
}

// Only idle connections are closed here. A Lease holds a plain pointer to the pool, so no
// operation may still be running.
Database::~Database() { CloseIdle(); }

void Database::SetLogStatements(bool on) {
  std::lock_guard lk(mu_);
  opts_.log_statements = on;
}
void Database::SetMaxIdleConns(int n) {
  std::lock_guard lk(mu_);
  opts_.max_idle = n < 0 ? 0 : n;
}
void Database::SetMaxOpenConns(int n) {
  std::lock_guard lk(mu_);
  // A limit of 0 could leave Acquire waiting forever, hence at least 1. Lowering the limit closes
  // nothing; raising it lets waiting threads look again.
  opts_.max_open = n < 1 ? 1 : n;
  cv_.notify_all();
}
void Database::SetConnMaxLifetime(std::chrono::seconds d) {
  std::lock_guard lk(mu_);
  opts_.lifetime = d;
}

void Database::CloseIdle() {
  // Declared outside the locked block so that the connections close after mu_ is released and file
  // work holds up no other thread.
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu_);
    drop.swap(idle_);
    open_ -= static_cast<int>(drop.size());
  }
  cv_.notify_all();
}

bool Database::ReadOnly() {
  auto c = Acquire();
  // False also covers a failure to get a connection, so it does not prove that the file can be
  // written.
  if (!c.ok()) return false;
  const bool read_only = sqlite3_db_readonly(c.value()->Handle(), "main") == 1;
  Release(std::move(c.value()));
  return read_only;
}

Result<std::unique_ptr<Conn>> Database::OpenConn() {
  sqlite3* h = nullptr;
  // NOMUTEX turns off SQLite's own lock per connection; this relies on the pool lending a
  // connection to one thread at a time.
  const int rc = sqlite3_open_v2(path_.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, and a failed open usually still yields one, so it is read
    // first and the handle closed after.
    Error e = EngineError(h, rc);
    if (h) sqlite3_close_v2(h);
    return e;
  }
  auto c = std::make_unique<Conn>(h, clock::Now());
  sqlite3_busy_timeout(h, static_cast<int>(opts_.busy_timeout.count()));
  // journal_mode reads the file header, so a file that is no database fails here.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
    auto r = QueryOn(*c, pragma, {});
    if (!r.ok()) return r.error();
  }
  return c;
}

Result<std::unique_ptr<Conn>> Database::Acquire() {
  std::unique_lock lk(mu_);
  for (;;) {
    while (!idle_.empty()) {
      // The connection returned last is reused first.
      auto c = std::move(idle_.back());
      idle_.pop_back();
      if (clock::Now() - c->Born() < opts_.lifetime) return c;
      --open_;  // expired: close it and look again
    }
    if (open_ < opts_.max_open) break;
    cv_.wait(lk);
  }
  // Counted before the lock is dropped, so threads arriving during the slow open see the place as
  // taken. A failed open gives it back and wakes one waiter.
  ++open_;
  lk.unlock();
  auto c = OpenConn();
  if (!c.ok()) {
    std::lock_guard relock(mu_);
    --open_;
    cv_.notify_one();
  }
  return c;
}

// With max_idle 1, the first of two returned connections is kept and the second closed; an expired
// one is closed in either case. Each outcome leaves something a waiter can use, so one is woken.
void Database::Release(std::unique_ptr<Conn> c) {
  std::unique_ptr<Conn> drop;
  {
    std::lock_guard lk(mu_);
    const bool expired = clock::Now() - c->Born() >= opts_.lifetime;
    if (expired || static_cast<int>(idle_.size()) >= opts_.max_idle) {
      drop = std::move(c);
      --open_;
    } else {
      idle_.push_back(std::move(c));
    }
  }
  cv_.notify_one();
}

void Database::LogStatement(const std::string& sql, clock::TimePoint start, int64_t rows, const std::string& err) {
  bool on;
  {
    std::lock_guard lk(mu_);
    // Copied under the lock so that the log is written without holding it.
    on = opts_.log_statements;
  }
  if (!on) return;
  const double ms = std::chrono::duration<double, std::milli>(clock::Now() - start).count();
  if (err.empty()) qellog::Infof("[%.3fms] [rows:%d] %s", ms, rows, sql);
  else qellog::Errorf("%s [%.3fms] [rows:%d] %s", err, ms, rows, sql);
}

Result<int64_t> Database::RunOn(Conn& c, const std::string& sql, const Values& args, std::vector<Row>* rows) {
  const auto start = clock::Now();
  int64_t count = 0;
  auto fail = [&](Error e) -> Result<int64_t> {
    LogStatement(sql, start, count, e.text);
    return e;
  };
  sqlite3_stmt* raw = nullptr;
  // Only the first statement in the text is compiled; anything after its semicolon is ignored.
  int rc = sqlite3_prepare_v2(c.Handle(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return fail(EngineError(c.Handle(), rc));
  Stmt st(c.Handle(), raw);
  if (auto b = st.Bind(args); !b.ok()) return fail(b.error());
  for (;;) {
    auto s = st.Step();
    if (!s.ok()) return fail(s.error());
    if (!s.value()) break;
    if (rows) {
      rows->push_back(st.ReadRow());
      ++count;
    }
  }
  // Meaningful after INSERT, UPDATE or DELETE; other statements, such as BEGIN, leave the
  // connection's previous count in place.
  if (!rows) count = sqlite3_changes64(c.Handle());
  LogStatement(sql, start, count, "");
  return count;
}

Result<int64_t> Database::ExecOn(Conn& c, const std::string& sql, const Values& args) {
  return RunOn(c, sql, args, nullptr);
}

Result<std::vector<Row>> Database::QueryOn(Conn& c, const std::string& sql, const Values& args) {
  std::vector<Row> rows;
  auto r = RunOn(c, sql, args, &rows);
  if (!r.ok()) return r.error();
  return rows;
}

Result<int64_t> Database::Exec(const std::string& sql, const Values& args) {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  Lease lease{this, std::move(c.value())};
  return ExecOn(*lease.conn, sql, args);
}

Result<std::vector<Row>> Database::Query(const std::string& sql, const Values& args) {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  Lease lease{this, std::move(c.value())};
  return QueryOn(*lease.conn, sql, args);
}

// The body must write through exec alone: a write through Exec would use another connection and
// wait for the lock this transaction holds until the busy time-out fails it.
Status Database::Transaction(const std::function<Status(const TxExec& exec)>& body) {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  Lease lease{this, std::move(c.value())};
  Conn& conn = *lease.conn;
  if (auto b = ExecOn(conn, "BEGIN IMMEDIATE", {}); !b.ok()) return b.error();
  // Refers to the borrowed connection, so the body must not keep exec after it returns.
  TxExec exec = [this, &conn](const std::string& sql, const Values& args) { return ExecOn(conn, sql, args); };
  Status st;
  try {
    st = body(exec);
  } catch (const std::exception& e) {
    // An exception becomes an ordinary error so that the rollback below still runs.
    st = Error(e.what());
  }
  if (st.ok()) {
    // A failed COMMIT can leave the transaction open, so it goes on to the rollback before the
    // connection returns to the pool.
    if (auto cm = ExecOn(conn, "COMMIT", {}); cm.ok()) return {};
    else st = cm.error();
  }
  (void)ExecOn(conn, "ROLLBACK", {});
  // The first error is returned. The rollback's own result is dropped, since SQLite may already
  // have rolled back by itself.
  return st;
}

}  // namespace vdr::db
