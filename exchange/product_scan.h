#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <stop_token>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/database.h"
#include "db/stored_value.h"
#include "db/transaction.h"
#include "exchange/chunked_text.h"

namespace quilvane::exchange {

// The active triggers on PRODUTOS, as a condition on RDB$TRIGGERS: those of
// a CHECK constraint only refuse values, and are left out.
inline constexpr std::string_view kProductTriggers =
    "RDB$TRIGGERS.RDB$RELATION_NAME = 'PRODUTOS' "
    "AND COALESCE(RDB$TRIGGERS.RDB$TRIGGER_INACTIVE, 0) = 0 "
    "AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS C "
    "WHERE C.RDB$TRIGGER_NAME = RDB$TRIGGERS.RDB$TRIGGER_NAME)";

// Every product's values of the columns an exchange statement assigns, as
// one natural read of PRODUTOS found them, kept compactly by code: for
// SomenteAlterados, one scan of the table instead of a lookup per statement.
// Codes are matched by their bytes without trailing blanks, which is the
// server's equality only under a binary collation: the caller checks it.
//
// A row's values are kept serialized back to back, one per statement part
// but the code, so that a value converted from a statement compares with
// the stored one as bytes (see Encode).
class ProductScan {
 public:
  // What decides whether a scan can stand for the server's comparison: an
  // active trigger on PRODUTOS (an update may change other products), and
  // whether CODIGO compares byte for byte: CHAR or VARCHAR in its character
  // set's own collation (OCTETS pads with zero bytes instead; a number is
  // matched through the server's conversion of the file's text). A unique
  // index on CODIGO alone lets a product be compared as soon as its row is
  // read.
  struct Fitness {
    bool has_triggers = true;
    bool binary_codes = false;
    bool unique_codes = false;
    bool fit() const { return !has_triggers && binary_codes; }
  };
  static Fitness Check(db::Database& db, db::Transaction& trans);

  // A scan filled on a thread of its own, through an attachment of its own
  // with `db`'s parameters, while the caller goes on: it reads what is
  // committed while it runs. The scan fails (never an exception) when the
  // database is not fit for one (Check), the table cannot be read, the
  // attachment fails or `stop` is requested. `done` is ready once the thread
  // has ended; `db`'s Env must outlive it.
  struct Aside {
    std::shared_ptr<ProductScan> scan;
    std::future<void> done;
  };
  static Aside LoadAside(const db::Database& db, std::stop_token stop);

  // The products of one code: its rows, and whether a statement of this
  // import sent it to the server (what was scanned for it no longer holds).
  struct Product {
    std::int32_t first_row = -1;
    bool touched = false;
  };

  // Waits until the scan has started reading the table: false when it
  // failed before.
  bool WaitStarted();
  // Calls `use` with the product of `code`, nullptr when no row has it, as
  // soon as the scan can tell: once it has read the code's row (with unique
  // codes) or the whole table. `use` runs while the scan is held: it may
  // read the product's rows (ForEachRow) and mark it, nothing else. false,
  // without a call, when the scan failed first.
  template <typename Use>
  bool WithProduct(std::string_view code, Use&& use) {
    code = Trimmed(code);
    std::unique_lock lock(mutex_);
    for (;;) {
      Product* product = FindHeld(code);
      if (state_ == State::kComplete || (product && unique_codes_)) {
        use(product);
        return true;
      }
      if (state_ == State::kFailed) return false;
      grown_.wait(lock);
    }
  }
  // What was scanned for `code` no longer holds (a statement of the import
  // sent it to the server), whether or not its row has been read yet.
  void Touch(std::string_view code);

  // Calls `each` with the serialized values of every row of `product`.
  void ForEachRow(const Product& product,
                  const std::function<void(std::string_view values)>& each) const;

  // Serialized values: appends `value` to `out`. Two values serialize alike
  // exactly when Holds(stored, converted) would tell them equal, for every
  // kind ConvertLiteral gives (never kDouble or kOther).
  static void Encode(std::string& out, const db::StoredValue& value);
  // The serialized value at the start of `values`, which it then leaves
  // behind; Decode reads one back.
  static std::string_view TakeValue(std::string_view& values);
  static db::StoredValue Decode(std::string_view value);
  static bool IsOther(std::string_view value);

  // The loading side, for the reading thread (and tests): rows are added in
  // batches, each visible to WithProduct at once; then the end, or a
  // failure. Until Start, WaitStarted waits.
  struct ScannedRow {
    std::string code;    // as stored
    std::string values;  // serialized, one per statement part but the code
  };
  void Start(bool unique_codes);
  void Add(std::span<const ScannedRow> rows);
  void Complete();
  void Fail();

 private:
  enum class State { kStarting, kLoading, kComplete, kFailed };
  struct RowSpan {
    ChunkedText::Place place;
    std::uint32_t size;
    std::int32_t next;  // the code's next row, -1 for none
  };
  // A product by its code without trailing blanks.
  struct Entry {
    ChunkedText::Place code;
    std::uint32_t code_size;
    std::uint32_t hash;
    Product product;
  };
  static std::string_view Trimmed(std::string_view code);
  // Reads the table into this scan in batches; false when stopped or a row
  // cannot be kept (a table past the bounds): the caller reads product by
  // product.
  bool Fill(db::Database& db, db::Transaction& trans, std::stop_token stop);
  void AddRow(std::string_view code, std::string_view values);
  Product* FindHeld(std::string_view code);
  // The entry of `code` (trailing blanks already gone), added when absent.
  Product& Insert(std::string_view code);
  // The slot of `code`: its entry's, or the empty one where it would go.
  std::uint32_t& Slot(std::string_view code, std::uint32_t hash);
  void Grow();

  // Held by the reading thread while it adds rows, by the import while it
  // looks a product up: the tables below move as they grow.
  std::mutex mutex_;
  std::condition_variable grown_;
  State state_ = State::kStarting;
  bool unique_codes_ = false;
  // Codes touched before their row was read.
  std::unordered_set<std::string> early_touches_;

  std::vector<Entry> entries_;
  // Open addressing by hash, linear probing: an entry's index plus one, 0 for
  // an empty slot; a power of two at least twice the entries. A node-based
  // map chases a pointer per lookup, one cache miss each on 100,000
  // products.
  std::vector<std::uint32_t> slots_;
  ChunkedText codes_;
  std::vector<RowSpan> rows_;
  // The rows' values: copying megabytes at every growth costs more than the
  // scan.
  ChunkedText values_;
};

}  // namespace quilvane::exchange
