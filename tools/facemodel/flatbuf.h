// A small flatbuffer reader and a back-to-front flatbuffer builder: just enough to read a TFLite
// model and to write new tables that point into the untouched bytes of the original model.
//
// The builder keeps every object as "offset from the end of the new region". The finished new
// region is padded to a multiple of 64 bytes and the original bytes follow it unchanged, so an
// original object at file position q is referred to by the negative offset -q (see `Ref::old`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace facemodel {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Reader

class FbReader {
 public:
  FbReader(const uint8_t* data, size_t size) : d_(data), n_(size) {}

  size_t size() const { return n_; }
  const uint8_t* data() const { return d_; }

  template <typename T>
  T scalar(size_t pos) const {
    check(pos, sizeof(T));
    T v;
    std::memcpy(&v, d_ + pos, sizeof(T));
    return v;
  }
  uint32_t u32(size_t pos) const { return scalar<uint32_t>(pos); }

  // Follows the unsigned forward offset stored at `pos`.
  size_t deref(size_t pos) const {
    size_t target = pos + u32(pos);
    check(target, 4);
    return target;
  }
  size_t root() const { return deref(0); }

  // Position of field `id` of the table at `table`, or 0 when the field is absent.
  size_t field(size_t table, int id) const {
    int32_t back = scalar<int32_t>(table);
    int64_t vt = static_cast<int64_t>(table) - back;
    if (vt < 0) throw FormatError("flatbuffer vtable out of range");
    uint16_t vt_size = scalar<uint16_t>(static_cast<size_t>(vt));
    size_t slot = 4 + 2 * static_cast<size_t>(id);
    if (slot + 2 > vt_size) return 0;
    uint16_t off = scalar<uint16_t>(static_cast<size_t>(vt) + slot);
    return off ? table + off : 0;
  }
  template <typename T>
  T fieldScalar(size_t table, int id, T fallback) const {
    size_t p = field(table, id);
    return p ? scalar<T>(p) : fallback;
  }
  // Position of the table/vector/string a reference field points to, or 0 when absent.
  size_t fieldRef(size_t table, int id) const {
    size_t p = field(table, id);
    return p ? deref(p) : 0;
  }

  // Vectors: `vec` is the position of the length word.
  uint32_t vecLen(size_t vec) const { return vec ? u32(vec) : 0; }
  size_t vecElem(size_t vec, size_t index, size_t elem_size) const {
    size_t p = vec + 4 + index * elem_size;
    check(p, elem_size);
    return p;
  }
  size_t vecTable(size_t vec, size_t index) const { return deref(vecElem(vec, index, 4)); }
  std::vector<int32_t> intVector(size_t vec) const {
    std::vector<int32_t> out(vecLen(vec));
    for (size_t i = 0; i < out.size(); ++i) out[i] = scalar<int32_t>(vecElem(vec, i, 4));
    return out;
  }
  std::string str(size_t s) const {
    if (!s) return {};
    uint32_t len = u32(s);
    check(s + 4, len);
    return std::string(reinterpret_cast<const char*>(d_ + s + 4), len);
  }

 private:
  void check(size_t pos, size_t len) const {
    if (pos > n_ || len > n_ - pos) throw FormatError("flatbuffer reference past the end of the data");
  }
  const uint8_t* d_;
  size_t n_;
};

// ---------------------------------------------------------------------------------------------
// Builder

// A reference to an object: a new one (offset from the end of the new region) or an original one.
struct Ref {
  int64_t off = 0;
  static Ref old(size_t original_pos) { return Ref{-static_cast<int64_t>(original_pos)}; }
};

struct Field {
  enum Kind { kScalar, kRef } kind = kScalar;
  int id = 0;
  int size = 4;        // scalars: 1, 2, 4 or 8 bytes; references: 4
  uint64_t bits = 0;   // scalar value (little-endian bit pattern)
  Ref ref;

  static Field u8(int id, uint8_t v) { return {kScalar, id, 1, v, {}}; }
  static Field boolean(int id, bool v) { return {kScalar, id, 1, v ? 1u : 0u, {}}; }
  static Field i32(int id, int32_t v) { return {kScalar, id, 4, static_cast<uint32_t>(v), {}}; }
  static Field u32(int id, uint32_t v) { return {kScalar, id, 4, v, {}}; }
  static Field to(int id, Ref r) { return {kRef, id, 4, 0, r}; }
};

class FbBuilder {
 public:
  // Offset from the end of everything written so far.
  int64_t off() const { return static_cast<int64_t>(rev_.size()); }

  // Pads so that after `extra` more bytes the offset is a multiple of `align`.
  void align(size_t alignment, size_t extra) {
    while ((rev_.size() + extra) % alignment) rev_.push_back(0);
  }
  void prepend(const uint8_t* bytes, size_t len) {
    for (size_t i = len; i > 0; --i) rev_.push_back(bytes[i - 1]);
  }
  template <typename T>
  void prependScalar(T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    prepend(b, sizeof(T));
  }

  Ref string(std::string_view s) {
    align(4, s.size() + 1);
    rev_.push_back(0);
    prepend(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    prependScalar<uint32_t>(static_cast<uint32_t>(s.size()));
    return Ref{off()};
  }

  // A vector of plain little-endian scalars (elements already encoded). `data_align` aligns the
  // first element (force_align of TFLite buffers, or wider).
  Ref bytesVector(const uint8_t* bytes, size_t len, size_t elem_size, size_t data_align = 4) {
    align(data_align < 4 ? 4 : data_align, len);
    prepend(bytes, len);
    prependScalar<uint32_t>(static_cast<uint32_t>(len / elem_size));
    return Ref{off()};
  }
  template <typename T>
  Ref scalarVector(const std::vector<T>& v) {
    return bytesVector(reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T), sizeof(T));
  }

  Ref refVector(const std::vector<Ref>& refs) {
    align(4, 0);
    for (size_t i = refs.size(); i > 0; --i) prependUOffset(refs[i - 1]);
    prependScalar<uint32_t>(static_cast<uint32_t>(refs.size()));
    return Ref{off()};
  }

  Ref table(std::vector<Field> fields) {
    // Body layout: the vtable back-offset, then fields by falling size (natural alignment).
    std::vector<size_t> order(fields.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return fields[a].size > fields[b].size; });
    size_t max_align = 4;
    for (const Field& f : fields) max_align = std::max(max_align, static_cast<size_t>(f.size));
    size_t body = 4;
    if (max_align == 8) body = 8;
    std::vector<size_t> rel(fields.size());
    int max_id = -1;
    for (size_t k : order) {
      rel[k] = body;
      body += static_cast<size_t>(fields[k].size);
      max_id = std::max(max_id, fields[k].id);
    }
    size_t vt_size = 4 + 2 * static_cast<size_t>(max_id + 1);
    align(max_align, body);
    int64_t table_off = off() + static_cast<int64_t>(body);

    std::vector<uint8_t> bytes(body, 0);
    int32_t back = static_cast<int32_t>(vt_size);
    std::memcpy(bytes.data(), &back, 4);
    for (size_t k = 0; k < fields.size(); ++k) {
      const Field& f = fields[k];
      if (f.kind == Field::kRef) {
        int64_t loc = table_off - static_cast<int64_t>(rel[k]);
        uint32_t v = uoffset(loc, f.ref);
        std::memcpy(bytes.data() + rel[k], &v, 4);
      } else {
        std::memcpy(bytes.data() + rel[k], &f.bits, static_cast<size_t>(f.size));
      }
    }
    prepend(bytes.data(), bytes.size());

    std::vector<uint16_t> vt(vt_size / 2, 0);
    vt[0] = static_cast<uint16_t>(vt_size);
    vt[1] = static_cast<uint16_t>(body);
    for (size_t k = 0; k < fields.size(); ++k) vt[2 + fields[k].id] = static_cast<uint16_t>(rel[k]);
    prepend(reinterpret_cast<const uint8_t*>(vt.data()), vt_size);
    return Ref{table_off};
  }

  // Finishes the buffer: root offset, file identifier, and padding so that the new region is a
  // multiple of `region_align` bytes (bytes appended after it keep their alignment).
  std::vector<uint8_t> finish(Ref root, std::string_view identifier, size_t region_align = 64) {
    if (identifier.size() != 4) throw std::logic_error("file identifier must be 4 bytes");
    align(region_align, 8);
    prepend(reinterpret_cast<const uint8_t*>(identifier.data()), 4);
    prependUOffset(root);
    return std::vector<uint8_t>(rev_.rbegin(), rev_.rend());
  }

 private:
  // Distance from a field whose start is at offset `loc` to its target (targets lie further on).
  static uint32_t uoffset(int64_t loc, Ref target) {
    int64_t v = loc - target.off;
    if (v <= 0 || v > 0x7fffffff) throw std::logic_error("flatbuffer reference points backwards");
    return static_cast<uint32_t>(v);
  }
  void prependUOffset(Ref target) {
    align(4, 4);
    prependScalar<uint32_t>(uoffset(off() + 4, target));
  }

  std::vector<uint8_t> rev_;  // the buffer, last byte first
};

}  // namespace facemodel
