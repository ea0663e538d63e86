#include "exchange/product_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "db/error.h"
#include "db/query.h"
#include "db/transaction.h"
#include "exchange/format.h"
#include "exchange/stored_compare.h"

namespace quilvane::exchange {
namespace {

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Take(std::string_view& in) {
  T value{};
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return value;
}

}  // namespace

void ProductScan::Encode(std::string& out, const db::StoredValue& v) {
  using Kind = db::StoredValue::Kind;
  out += static_cast<char>(v.kind);
  switch (v.kind) {
    case Kind::kExact:
      Put(out, v.integer);
      Put(out, static_cast<std::int8_t>(v.scale));
      break;
    case Kind::kDouble:
      Put(out, v.real);
      break;
    case Kind::kText:
      out += static_cast<char>(v.fixed_length);
      Put(out, static_cast<std::uint32_t>(v.bytes.size()));
      out += v.bytes;
      break;
    case Kind::kDate:
      Put(out, v.date);
      break;
    case Kind::kTimestamp:
      Put(out, v.date);
      Put(out, v.time);
      break;
    default:
      break;
  }
}

std::string_view ProductScan::TakeValue(std::string_view& values) {
  using Kind = db::StoredValue::Kind;
  std::size_t size = 1;
  switch (static_cast<Kind>(values.front())) {
    case Kind::kExact:
      size += sizeof(std::int64_t) + sizeof(std::int8_t);
      break;
    case Kind::kDouble:
      size += sizeof(double);
      break;
    case Kind::kText: {
      std::string_view length = values.substr(2);
      size += 1 + sizeof(std::uint32_t) + Take<std::uint32_t>(length);
      break;
    }
    case Kind::kDate:
      size += sizeof(std::int32_t);
      break;
    case Kind::kTimestamp:
      size += sizeof(std::int32_t) + sizeof(std::uint32_t);
      break;
    default:
      break;
  }
  const std::string_view value = values.substr(0, size);
  values.remove_prefix(size);
  return value;
}

db::StoredValue ProductScan::Decode(std::string_view in) {
  using Kind = db::StoredValue::Kind;
  db::StoredValue v;
  v.kind = static_cast<Kind>(in.front());
  in.remove_prefix(1);
  switch (v.kind) {
    case Kind::kExact:
      v.integer = Take<std::int64_t>(in);
      v.scale = Take<std::int8_t>(in);
      break;
    case Kind::kDouble:
      v.real = Take<double>(in);
      break;
    case Kind::kText: {
      v.fixed_length = in.front() != 0;
      in.remove_prefix(1);
      const auto n = Take<std::uint32_t>(in);
      v.bytes = std::string(in.substr(0, n));
      break;
    }
    case Kind::kDate:
      v.date = Take<std::int32_t>(in);
      break;
    case Kind::kTimestamp:
      v.date = Take<std::int32_t>(in);
      v.time = Take<std::uint32_t>(in);
      break;
    default:
      break;
  }
  return v;
}

bool ProductScan::IsOther(std::string_view value) {
  return static_cast<db::StoredValue::Kind>(value.front()) == db::StoredValue::Kind::kOther;
}

ProductScan::Fitness ProductScan::Check(db::Database& db, db::Transaction& trans) {
  Fitness fitness;
  db::Query q(db, trans);
  q.SetSQL("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE " + std::string(kProductTriggers));
  q.Open();
  fitness.has_triggers = q.Fields(0).AsInteger() > 0;
  q.Close();
  // Only text compares as its bytes: a numeric CODIGO matches '100' through
  // the server's conversion (' 100', '0100' and '1E2' match as well).
  q.SetSQL(
      "SELECT F.RDB$FIELD_TYPE, COALESCE(RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID, 0),\n"
      "  COALESCE(F.RDB$CHARACTER_SET_ID, 0)\n"
      "FROM RDB$RELATION_FIELDS RF\n"
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\n"
      "WHERE RF.RDB$RELATION_NAME = 'PRODUTOS' AND RF.RDB$FIELD_NAME = 'CODIGO'");
  q.Open();
  constexpr std::int64_t kOctets = 1;
  if (!q.Eof()) {
    const std::int64_t type = q.Fields(0).AsInteger();
    fitness.binary_codes = (type == kFieldChar || type == kFieldVarchar) &&
                           q.Fields(1).AsInteger() == 0 && q.Fields(2).AsInteger() != kOctets;
  }
  q.Close();
  // Servers from Firebird 5 on know partial indexes, unique only among the
  // rows their condition selects.
  q.SetSQL(
      "SELECT COUNT(*) FROM RDB$RELATION_FIELDS\n"
      "WHERE RDB$RELATION_NAME = 'RDB$INDICES' AND RDB$FIELD_NAME = 'RDB$CONDITION_BLR'");
  q.Open();
  const bool partial_indexes = q.Fields(0).AsInteger() > 0;
  q.Close();
  // A unique index on CODIGO alone, active, on every row: at most one row
  // per code.
  q.SetSQL(std::string("SELECT COUNT(*) FROM RDB$INDICES I\n"
                       "WHERE I.RDB$RELATION_NAME = 'PRODUTOS' AND I.RDB$UNIQUE_FLAG = 1\n"
                       "  AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND I.RDB$SEGMENT_COUNT = 1\n"
                       "  AND I.RDB$EXPRESSION_BLR IS NULL\n") +
           (partial_indexes ? "  AND I.RDB$CONDITION_BLR IS NULL\n" : "") +
           "  AND EXISTS (SELECT 1 FROM RDB$INDEX_SEGMENTS S\n"
           "    WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME AND S.RDB$FIELD_NAME = 'CODIGO')");
  q.Open();
  fitness.unique_codes = q.Fields(0).AsInteger() > 0;
  q.Close();
  return fitness;
}

bool ProductScan::Fill(db::Database& db, db::Transaction& trans, std::stop_token stop) {
  std::string columns = "CODIGO";
  for (std::size_t part = 0; part + 1 < kStatementPartCount; ++part) {
    columns += ", " + std::string(kStatementParts[part].column);
  }
  // Rows are handed over in batches: each one costs the import a wait on
  // the scan at most, not one per row.
  constexpr std::size_t kBatchRows = 256;
  // Reused from batch to batch: the strings keep their buffers.
  std::vector<ScannedRow> batch(kBatchRows);
  std::size_t held = 0;
  db::Query q(db, trans);
  try {
    q.SetSQL("SELECT " + columns + " FROM PRODUTOS");
    q.SetForwardOnly(true);  // the rows are kept here, compactly
    q.Open();
    for (; !q.Eof(); q.Next()) {
      if (stop.stop_requested()) {
        q.Close();
        return false;
      }
      const db::StoredValue code = q.Fields(0).Stored();
      if (code.kind != db::StoredValue::Kind::kText) continue;  // NULL: no statement names it
      ScannedRow& row = batch[held++];
      row.code = code.bytes;
      row.values.clear();
      for (int field = 1; field < static_cast<int>(kStatementPartCount); ++field) {
        Encode(row.values, q.Fields(field).Stored());
      }
      if (held == kBatchRows) {
        Add(std::span(batch.data(), held));
        held = 0;
      }
    }
    q.Close();
    Add(std::span(batch.data(), held));
  } catch (const db::DbError& e) {
    if (e.lost_connection() || !db.Connected()) throw;
    q.Close();
    return false;
  } catch (const platform::Error&) {
    q.Close();
    return false;
  }
  return true;
}

void ProductScan::Start(bool unique_codes) {
  {
    const std::lock_guard lock(mutex_);
    if (state_ != State::kStarting) return;
    unique_codes_ = unique_codes;
    state_ = State::kLoading;
  }
  grown_.notify_all();
}

void ProductScan::Add(std::span<const ScannedRow> rows) {
  {
    const std::lock_guard lock(mutex_);
    for (const ScannedRow& row : rows) AddRow(Trimmed(row.code), row.values);
  }
  grown_.notify_all();
}

void ProductScan::AddRow(std::string_view code, std::string_view values) {
  // Row indexes are 32-bit: a table past that is read run by run instead
  // (as is one whose values pass ChunkedText's bounds, which throws).
  if (rows_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw platform::Error("Too many rows to keep in memory");
  }
  const ChunkedText::Place place = values_.Append({values});
  Product& product = Insert(code);
  // A code's rows are chained newest first; any order serves.
  rows_.push_back({place, static_cast<std::uint32_t>(values.size()), product.first_row});
  product.first_row = static_cast<std::int32_t>(rows_.size() - 1);
  if (!early_touches_.empty() && early_touches_.erase(std::string(code)) > 0) {
    product.touched = true;
  }
}

void ProductScan::Complete() {
  {
    const std::lock_guard lock(mutex_);
    if (state_ == State::kFailed) return;
    state_ = State::kComplete;
    early_touches_.clear();
  }
  grown_.notify_all();
}

void ProductScan::Fail() {
  {
    const std::lock_guard lock(mutex_);
    if (state_ == State::kComplete) return;
    state_ = State::kFailed;
  }
  grown_.notify_all();
}

bool ProductScan::WaitStarted() {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [this] { return state_ != State::kStarting; });
  return state_ != State::kFailed;
}

void ProductScan::Touch(std::string_view code) {
  code = Trimmed(code);
  const std::lock_guard lock(mutex_);
  if (Product* product = FindHeld(code)) {
    product->touched = true;
  } else if (state_ == State::kStarting || state_ == State::kLoading) {
    early_touches_.emplace(code);
  }
}

ProductScan::Aside ProductScan::LoadAside(const db::Database& db, std::stop_token stop) {
  auto scan = std::make_shared<ProductScan>();
  std::future<void> done =
      std::async(std::launch::async, [scan, &env = db.env(), params = db.params(), stop] {
        try {
          db::Database aside(env);
          for (const auto& [name, value] : params) aside.SetParam(name, value);
          aside.Connect();
          db::Transaction read(aside, db::Transaction::Access::kReadOnly,
                               db::Transaction::Mode::kExplicit);
          read.StartTransaction();
          const Fitness fitness = Check(aside, read);
          if (fitness.fit()) {
            scan->Start(fitness.unique_codes);
            if (scan->Fill(aside, read, stop)) scan->Complete();
          }
          scan->Fail();  // does nothing once complete
          read.Commit();
          aside.Disconnect();
        } catch (const std::exception&) {
          // The import goes on reading product by product.
          scan->Fail();
        }
      });
  return {std::move(scan), std::move(done)};
}

namespace {

std::uint32_t HashOf(std::string_view code) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(code));
}

}  // namespace

std::uint32_t& ProductScan::Slot(std::string_view code, std::uint32_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = slots_[i];
    if (slot == 0) return slot;
    const Entry& e = entries_[slot - 1];
    if (e.hash == hash && codes_.At(e.code, e.code_size) == code) return slot;
  }
}

void ProductScan::Grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t index : old) {
    if (index == 0) continue;
    std::size_t i = entries_[index - 1].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = index;
  }
}

ProductScan::Product& ProductScan::Insert(std::string_view code) {
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const std::uint32_t hash = HashOf(code);
  std::uint32_t& slot = Slot(code, hash);
  if (slot == 0) {
    entries_.push_back({codes_.Append({code}), static_cast<std::uint32_t>(code.size()), hash, {}});
    slot = static_cast<std::uint32_t>(entries_.size());
  }
  return entries_[slot - 1].product;
}

std::string_view ProductScan::Trimmed(std::string_view code) { return WithoutTrailingBlanks(code); }

ProductScan::Product* ProductScan::FindHeld(std::string_view code) {
  if (slots_.empty()) return nullptr;
  const std::uint32_t slot = Slot(code, HashOf(code));
  return slot == 0 ? nullptr : &entries_[slot - 1].product;
}

void ProductScan::ForEachRow(const Product& product,
                             const std::function<void(std::string_view values)>& each) const {
  for (std::int32_t r = product.first_row; r >= 0; r = rows_[static_cast<std::size_t>(r)].next) {
    const RowSpan& row = rows_[static_cast<std::size_t>(r)];
    each(values_.At(row.place, row.size));
  }
}

}  // namespace quilvane::exchange
