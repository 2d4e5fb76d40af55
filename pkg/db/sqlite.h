// A thin, safe layer over the SQLite C API: pooled connections, prepared statements with
// bound parameters, and plain rows of values.
//
// Every value reaches the engine as a bound parameter; statement texts are written by our
// own code only. Connections run in WAL mode with a busy time-out, so concurrent writers
// from different threads wait for each other instead of failing, and with synchronous=FULL,
// so a committed write survives a crash or a power cut.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"

namespace vdr::db {

// One bound parameter or one column value. monostate is SQL NULL.
using Value = std::variant<std::monostate, int64_t, double, std::string>;
using Values = std::vector<Value>;

// A column value read back as text or integer (NULL gives "" and 0).
std::string AsText(const Value& v);
int64_t AsInt(const Value& v);
double AsReal(const Value& v);

// One result row: the values in the order of the statement's result columns.
using Row = std::vector<Value>;

struct Options {
  int max_open = 5;                          // open connections at most
  int max_idle = 1;                          // idle connections kept at most
  std::chrono::seconds lifetime{300};        // a connection is replaced after this long
  std::chrono::milliseconds busy_timeout{10000};
  bool log_statements = false;               // log each statement text (never its values)
};

class Database;

// One open connection. Obtained from the pool for the length of one operation.
class Conn {
 public:
  Conn(sqlite3* handle, clock::TimePoint born) : h_(handle), born_(born) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* Handle() const { return h_; }
  clock::TimePoint Born() const { return born_; }

 private:
  sqlite3* h_;
  clock::TimePoint born_;
};

// A prepared statement on one connection.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Status Bind(const Values& args);
  // Steps once: true with a row ready, false when done; an error otherwise.
  Result<bool> Step();
  Row ReadRow() const;
  int ColumnCount() const;
  std::string ColumnName(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
};

class Database {
 public:
  // Opens (creating when missing) the database file and checks that it is usable.
  static Result<std::shared_ptr<Database>> Open(const std::string& path, Options opts = {});
  ~Database();

  const std::string& Path() const { return path_; }
  void SetLogStatements(bool on);
  // Connection pool limits, as a database/sql pool takes them.
  void SetMaxIdleConns(int n);
  void SetMaxOpenConns(int n);
  void SetConnMaxLifetime(std::chrono::seconds d);

  // Runs one statement; the number of rows it changed.
  Result<int64_t> Exec(const std::string& sql, const Values& args = {});
  // Runs one query; every row it returned.
  Result<std::vector<Row>> Query(const std::string& sql, const Values& args = {});

  // Runs `body` inside BEGIN IMMEDIATE ... COMMIT on one connection; rolls back when the
  // body fails. The write lock is taken at BEGIN, so read-then-write bodies are atomic.
  using TxExec = std::function<Result<int64_t>(const std::string& sql, const Values& args)>;
  Status Transaction(const std::function<Status(const TxExec& exec)>& body);

  // Closes every idle connection; later operations open new ones.
  void CloseIdle();

  // Whether the engine opened the file for reading only (the file or its folder cannot be
  // written): every write then fails with "attempt to write a readonly database".
  bool ReadOnly();

 private:
  Database(std::string path, Options opts) : path_(std::move(path)), opts_(opts) {}

  struct Lease;  // a pooled connection held for one operation
  Result<std::unique_ptr<Conn>> Acquire();
  void Release(std::unique_ptr<Conn> c);
  Result<std::unique_ptr<Conn>> OpenConn();
  // Prepares, binds and steps one statement; collects the rows when `rows` is given. The
  // count is the rows returned, or the rows changed.
  Result<int64_t> RunOn(Conn& c, const std::string& sql, const Values& args, std::vector<Row>* rows);
  Result<int64_t> ExecOn(Conn& c, const std::string& sql, const Values& args);
  Result<std::vector<Row>> QueryOn(Conn& c, const std::string& sql, const Values& args);
  void LogStatement(const std::string& sql, clock::TimePoint start, int64_t rows, const std::string& err);

  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  Options opts_;
  int open_ = 0;
  std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace vdr::db
