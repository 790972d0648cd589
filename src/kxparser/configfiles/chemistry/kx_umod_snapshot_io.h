// The byte streams of a Unimod snapshot (see kx_umod_snapshot.h). Each Unimod
// class lists its state once, as fields(self, archive), and the same list
// both writes and reads: a Writer appends every field to a byte string, a
// Reader fills the fields back from one. Numbers are kept in their machine
// bytes (a double comes back bit for bit), a text as its length and bytes,
// a list as its count and items, an optional item as a present flag.
//
// A Reader trusts nothing it reads: every read checks the bytes left, a
// count never exceeds what the remaining bytes could hold, and after the
// first failure every read is a no-op and ok() stays false. A Skimmer walks
// the same field lists over a Reader, checking the bytes exactly as a read
// would, without building anything: that is how a configuration finds where
// each of its modifications lies and builds only those a search asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessolin::umod_snapshot {

class Writer {
 public:
  template <typename... Fields>
  void operator()(const Fields&... fields) {
    (put(fields), ...);
  }

  const std::string& bytes() const { return m_bytes; }

 private:
  template <typename T>
    requires std::is_arithmetic_v<T>
  void put(T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    m_bytes.append(raw, sizeof(T));
  }
  void put(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    m_bytes += text;
  }
  void put(const std::vector<std::string>& texts) {
    put(static_cast<std::uint32_t>(texts.size()));
    for (const std::string& text : texts) put(text);
  }
  template <typename T>
  void put(const std::unique_ptr<T>& item) {
    put(item != nullptr);
    if (item != nullptr) item->saveSnapshot(*this);
  }
  // An object that writes its own snapshot form.
  template <typename T>
    requires requires(const T& item, Writer& writer) { item.saveSnapshot(writer); }
  void put(const T& item) {
    item.saveSnapshot(*this);
  }
  template <typename T>
  void put(const std::vector<std::unique_ptr<T>>& items) {
    put(static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) item->saveSnapshot(*this);
  }

  std::string m_bytes;
};

class Reader {
 public:
  // keeper, when given, keeps bytes alive as long as anyone holds it: only
  // then may a reader's user keep views of the bytes beyond the read.
  explicit Reader(std::string_view bytes, std::shared_ptr<const void> keeper = nullptr)
      : m_rest(bytes), m_keeper(std::move(keeper)) {}

  template <typename... Fields>
  void operator()(Fields&... fields) {
    (get(fields), ...);
  }

  bool ok() const { return m_ok; }
  bool atEnd() const { return m_rest.empty(); }
  const std::shared_ptr<const void>& keeper() const { return m_keeper; }
  // Where the next read starts.
  const char* position() const { return m_rest.data(); }
  // A count of items at least minimumSize bytes each; 0 after a failure.
  std::uint32_t count(std::size_t minimumSize) {
    std::uint32_t items = 0;
    get(items);
    if (m_ok && items > m_rest.size() / minimumSize) m_ok = false;
    return m_ok ? items : 0;
  }
  // Takes a flag's byte, which must be 0 or 1.
  void takeFlag() {
    const std::string_view raw = take(1);
    if (!raw.empty() && static_cast<unsigned char>(raw[0]) > 1) m_ok = false;
  }
  // Takes size bytes as they are; empty after a failure.
  std::string_view take(std::size_t size) {
    if (!m_ok || size > m_rest.size()) {
      m_ok = false;
      return {};
    }
    const std::string_view taken = m_rest.substr(0, size);
    m_rest.remove_prefix(size);
    return taken;
  }

 private:
  template <typename T>
    requires std::is_arithmetic_v<T>
  void get(T& value) {
    const std::string_view raw = take(sizeof(T));
    if (raw.size() == sizeof(T)) std::memcpy(&value, raw.data(), sizeof(T));
  }
  void get(bool& value) {
    std::uint8_t raw = 0;
    get(raw);
    if (raw > 1) m_ok = false;
    value = raw == 1;
  }
  void get(std::string& text) { text = take(count(1)); }
  void get(std::vector<std::string>& texts) {
    texts.resize(count(sizeof(std::uint32_t)));
    for (std::string& text : texts) get(text);
  }
  template <typename T>
  void get(std::unique_ptr<T>& item) {
    bool present = false;
    get(present);
    item.reset();
    if (!present || !m_ok) return;
    item = std::make_unique<T>();
    item->loadSnapshot(*this);
  }
  template <typename T>
    requires requires(T& item, Reader& reader) { item.loadSnapshot(reader); }
  void get(T& item) {
    item.loadSnapshot(*this);
  }
  template <typename T>
  void get(std::vector<std::unique_ptr<T>>& items) {
    items.clear();
    const std::uint32_t size = count(1);
    items.reserve(size);
    for (std::uint32_t i = 0; i < size && m_ok; ++i) {
      items.push_back(std::make_unique<T>());
      items.back()->loadSnapshot(*this);
    }
  }

  std::string_view m_rest;
  std::shared_ptr<const void> m_keeper;
  bool m_ok = true;
};

// An archive that passes over fields in a Reader's bytes: each field given
// stands only for its type, and the bytes pass every check a read makes.
// Nested items pass through their class's static skipSnapshot(Reader&).
// The text field at the address watched, when met, leaves its bytes in
// *seen (views into the reader's bytes).
class Skimmer {
 public:
  explicit Skimmer(Reader& reader, const std::string* watched = nullptr,
                   std::string_view* seen = nullptr)
      : m_reader(reader), m_watched(watched), m_seen(seen) {}

  template <typename... Fields>
  void operator()(const Fields&... fields) {
    (pass(fields), ...);
  }

 private:
  template <typename T>
    requires std::is_arithmetic_v<T>
  void pass(const T&) {
    m_reader.take(sizeof(T));
  }
  void pass(const bool&) { m_reader.takeFlag(); }
  void pass(const std::string& text) {
    const std::string_view bytes = m_reader.take(m_reader.count(1));
    if (&text == m_watched && m_seen != nullptr) *m_seen = bytes;
  }
  void pass(const std::vector<std::string>&) {
    const std::uint32_t size = m_reader.count(sizeof(std::uint32_t));
    for (std::uint32_t i = 0; i < size && m_reader.ok(); ++i) m_reader.take(m_reader.count(1));
  }
  template <typename T>
  void pass(const std::unique_ptr<T>&) {
    bool present = false;
    m_reader(present);
    if (present && m_reader.ok()) T::skipSnapshot(m_reader);
  }
  template <typename T>
  void pass(const std::vector<std::unique_ptr<T>>&) {
    const std::uint32_t size = m_reader.count(1);
    for (std::uint32_t i = 0; i < size && m_reader.ok(); ++i) T::skipSnapshot(m_reader);
  }

  Reader& m_reader;
  const std::string* m_watched;
  std::string_view* m_seen;
};

}  // namespace tessolin::umod_snapshot
