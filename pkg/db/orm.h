// A small object-relational layer over Database: a record type is described once as a
// table (its name and its columns, each tied to a member), and rows are found, created,
// saved and deleted as records of that type.
//
//   const db::Table<Job>& JobTable() {
//     static const db::Table<Job> t{"JOBS", {db::Col("id", &Job::ID, true), db::Col("state", &Job::State)}};
//     return t;
//   }
//   auto rows = db::Find(database, JobTable(), "state = ?", {int64_t{0}}, "id ASC");
//
// Conditions and orderings are statement texts written by our own code; every value in
// them is a "?" parameter.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "pkg/db/sqlite.h"
#include "qellib/common/result/result.h"

namespace vdr::db {

// The error of a single-row read that found nothing: "record not found", code not-found.
inline constexpr const char* kRecordNotFound = "record not found";
inline bool IsNotFound(const Error& e) { return e.Is(ErrorCode::kNotFound); }
inline Error NotFound() { return Error(kRecordNotFound, ErrorCode::kNotFound); }

template <class T>
struct Column {
  std::string name;
  std::string type;  // TEXT, INTEGER or REAL
  bool primary = false;
  std::function<Value(const T&)> get;
  std::function<void(T&, const Value&)> set;
};

// A column tied to a member of the record: text, integers, flags or reals.
template <class T, class M>
Column<T> Col(std::string name, M T::*member, bool primary = false) {
  Column<T> c;
  c.name = std::move(name);
  c.primary = primary;
  if constexpr (std::is_same_v<M, std::string>) {
    c.type = "TEXT";
    c.get = [member](const T& r) { return Value(r.*member); };
    c.set = [member](T& r, const Value& v) { r.*member = AsText(v); };
  } else if constexpr (std::is_same_v<M, bool>) {
    c.type = "NUMERIC";
    c.get = [member](const T& r) { return Value(int64_t{r.*member ? 1 : 0}); };
    c.set = [member](T& r, const Value& v) { r.*member = AsInt(v) != 0; };
  } else if constexpr (std::is_integral_v<M>) {
    c.type = "INTEGER";
    c.get = [member](const T& r) { return Value(static_cast<int64_t>(r.*member)); };
    c.set = [member](T& r, const Value& v) { r.*member = static_cast<M>(AsInt(v)); };
  } else {
    static_assert(std::is_floating_point_v<M>, "column member must be text, integer, flag or real");
    c.type = "REAL";
    c.get = [member](const T& r) { return Value(static_cast<double>(r.*member)); };
    c.set = [member](T& r, const Value& v) { r.*member = static_cast<M>(AsReal(v)); };
  }
  return c;
}

template <class T>
struct Table {
  std::string name;
  std::vector<Column<T>> columns;

  const Column<T>& Primary() const {
    for (const auto& c : columns)
      if (c.primary) return c;
    return columns.front();
  }
};

// "name" quoted as an identifier (names come from our own code, never from input).
inline std::string Quote(const std::string& ident) { return "\"" + ident + "\""; }

namespace detail {
template <class T>
std::string ColumnList(const Table<T>& t) {
  std::string s;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) s += ",";
    s += Quote(t.columns[i].name);
  }
  return s;
}

template <class T>
T FromRow(const Table<T>& t, const Row& row) {
  T rec{};
  for (size_t i = 0; i < t.columns.size() && i < row.size(); ++i) t.columns[i].set(rec, row[i]);
  return rec;
}

template <class T>
Values RowValues(const Table<T>& t, const T& rec) {
  Values v;
  v.reserve(t.columns.size());
  for (const auto& c : t.columns) v.push_back(c.get(rec));
  return v;
}
}  // namespace detail

bool EqualsIgnoreCase(const std::string& a, const std::string& b);
Result<bool> HasTable(Database& db, const std::string& name);
// Names of the columns the stored table has.
Result<std::vector<std::string>> TableColumns(Database& db, const std::string& name);

template <class T>
std::string CreateTableSql(const Table<T>& t) {
  std::string s = "CREATE TABLE " + Quote(t.name) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) s += ",";
    s += Quote(t.columns[i].name) + " " + t.columns[i].type;
  }
  s += ",PRIMARY KEY (" + Quote(t.Primary().name) + "))";
  return s;
}

template <class T>
Status CreateTable(Database& db, const Table<T>& t) {
  auto r = db.Exec(CreateTableSql(t));
  if (!r.ok()) return r.error();
  return {};
}

// Creates the table when it does not exist; an existing table is left as it is.
template <class T>
Status EnsureTable(Database& db, const Table<T>& t) {
  auto has = HasTable(db, t.name);
  if (!has.ok()) return has.error();
  if (has.value()) return {};
  return CreateTable(db, t);
}

// Creates the table when missing, otherwise adds the columns it lacks. Nothing is
// dropped or changed, so the stored rows stay.
template <class T>
Status AutoMigrate(Database& db, const Table<T>& t) {
  auto has = HasTable(db, t.name);
  if (!has.ok()) return has.error();
  if (!has.value()) return CreateTable(db, t);
  auto cols = TableColumns(db, t.name);
  if (!cols.ok()) return cols.error();
  for (const auto& c : t.columns) {
    bool present = false;
    for (const auto& have : cols.value())
      if (EqualsIgnoreCase(have, c.name)) present = true;
    if (present) continue;
    auto r = db.Exec("ALTER TABLE " + Quote(t.name) + " ADD COLUMN " + Quote(c.name) + " " + c.type);
    if (!r.ok()) return r.error();
  }
  return {};
}

// Every row matching the condition ("" for all), in the given order ("" for the engine's).
template <class T>
Result<std::vector<T>> Find(Database& db, const Table<T>& t, const std::string& where = "", const Values& args = {},
                            const std::string& order = "") {
  std::string sql = "SELECT " + detail::ColumnList(t) + " FROM " + Quote(t.name);
  if (!where.empty()) sql += " WHERE " + where;
  if (!order.empty()) sql += " ORDER BY " + order;
  auto rows = db.Query(sql, args);
  if (!rows.ok()) return rows.error();
  std::vector<T> out;
  out.reserve(rows.value().size());
  for (const auto& row : rows.value()) out.push_back(detail::FromRow(t, row));
  return out;
}

// The first row matching the condition; the not-found error when there is none.
template <class T>
Result<T> First(Database& db, const Table<T>& t, const std::string& where, const Values& args,
                const std::string& order = "") {
  std::string sql = "SELECT " + detail::ColumnList(t) + " FROM " + Quote(t.name) + " WHERE " + where;
  if (!order.empty()) sql += " ORDER BY " + order;
  sql += " LIMIT 1";
  auto rows = db.Query(sql, args);
  if (!rows.ok()) return rows.error();
  if (rows.value().empty()) return NotFound();
  return detail::FromRow(t, rows.value().front());
}

// The row whose primary key equals `key`.
template <class T>
Result<T> FindByKey(Database& db, const Table<T>& t, const std::string& key) {
  return First(db, t, Quote(t.Primary().name) + " = ?", {Value(key)});
}

template <class T>
Status Create(Database& db, const Table<T>& t, const T& rec) {
  std::string marks;
  for (size_t i = 0; i < t.columns.size(); ++i) marks += i ? ",?" : "?";
  auto r = db.Exec("INSERT INTO " + Quote(t.name) + " (" + detail::ColumnList(t) + ") VALUES (" + marks + ")",
                   detail::RowValues(t, rec));
  if (!r.ok()) return r.error();
  return {};
}

// Inserts the record, or updates every column of the row with its primary key. One
// write transaction: two savers of the same new key cannot both insert.
template <class T>
Status Save(Database& db, const Table<T>& t, const T& rec) {
  const auto& pk = t.Primary();
  std::string sets;
  Values update_args;
  for (const auto& c : t.columns) {
    if (c.primary) continue;
    if (!sets.empty()) sets += ",";
    sets += Quote(c.name) + " = ?";
    update_args.push_back(c.get(rec));
  }
  update_args.push_back(pk.get(rec));
  const std::string update = "UPDATE " + Quote(t.name) + " SET " + sets + " WHERE " + Quote(pk.name) + " = ?";
  std::string marks;
  for (size_t i = 0; i < t.columns.size(); ++i) marks += i ? ",?" : "?";
  const std::string insert =
      "INSERT INTO " + Quote(t.name) + " (" + detail::ColumnList(t) + ") VALUES (" + marks + ")";
  const Values insert_args = detail::RowValues(t, rec);
  return db.Transaction([&](const Database::TxExec& exec) -> Status {
    auto changed = exec(update, update_args);
    if (!changed.ok()) return changed.error();
    if (changed.value() > 0) return {};
    auto ins = exec(insert, insert_args);
    if (!ins.ok()) return ins.error();
    return {};
  });
}

// Deletes the rows matching the condition; the number deleted.
template <class T>
Result<int64_t> Delete(Database& db, const Table<T>& t, const std::string& where, const Values& args) {
  return db.Exec("DELETE FROM " + Quote(t.name) + " WHERE " + where, args);
}

// Counts the rows matching the condition ("" for all).
template <class T>
Result<int64_t> Count(Database& db, const Table<T>& t, const std::string& where = "", const Values& args = {}) {
  std::string sql = "SELECT COUNT(*) FROM " + Quote(t.name);
  if (!where.empty()) sql += " WHERE " + where;
  auto rows = db.Query(sql, args);
  if (!rows.ok()) return rows.error();
  if (rows.value().empty() || rows.value().front().empty()) return int64_t{0};
  return AsInt(rows.value().front().front());
}

}  // namespace vdr::db
