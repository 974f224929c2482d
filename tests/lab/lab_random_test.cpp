// Random insertions, resizes and deletions of fields of every type, checked
// against a model after every step: the values read back, the record stays
// sound and its trailing text stays right after the body.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "lab/lab_field.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

// Applies each random edit twice, to the record h_ through the setters and to model_ by plain
// vector operations, then compares the two. A field missing from model_, or present with an empty
// list, stands for a field missing from the record.
class RandomEdits {
 public:
  explicit RandomEdits(unsigned seed) : rng_(seed) {}

  void Run(unsigned steps) {
    const std::string text = "trailing text, kept after the body";
    ASSERT_EQ(lr_attach(&h_, MakeRawRecord(kBookType, {0, 0, 0}, &text)), 1);
    for (unsigned step = 0; step < steps; ++step) {
      Step();
      SCOPED_TRACE(step);
      // The structure after every step, every value now and then (reading
      // them all is slow under the sanitizers).
      VerifyStructure(text);
      // Values are compared after steps 7, 15, 23 and so on. With 1500 steps the last one is 1499,
      // and 1499 % 8 is 3, so it needs the second condition.
      if (step % 8 == 7 || step + 1 == steps) VerifyValues();
      // A failed ASSERT only leaves the helper it stands in. Without this return the later steps
      // would go on from a record and a model that already differ.
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(lr_check_all(&h_), 0);
  }

 private:
  // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest unsigned value.
  unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

  Bytes Random(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(Pick(256));
    return b;
  }
  // A text of the internal code without NUL, separators or escapes.
  std::string Text(size_t min, size_t max) {
    // Both ends are included: Text(0, 40) draws from 41 lengths, 0 to 40.
    std::string s(min + Pick(static_cast<unsigned>(max - min + 1)), ' ');
    for (auto& c : s) c = static_cast<char>(0x20 + Pick(0xE0));
    for (auto& c : s)
      if (c == 0x0E || c == 0x03) c = 0x55;
    return s;
  }
  Bytes Cstr(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
  }
  Bytes DrefBytes() {
    Dref d = Dref::Make(Pick(0x1000000), static_cast<uint8_t>(1 + Pick(255)), Pick(0x10000));
    return Bytes(d.bytes, d.bytes + 6);
  }

  unsigned RandomField() {
    // Common fields 1 and 2 are not allowed in this kind (l_fldok).
    static const unsigned fields[] = {cNote, cDate, 5};
    // The numbers 0 to 2 choose from the table above; 3 stands for fSByte and the largest one for
    // fLastBookField.
    const unsigned k = Pick(3 + (fLastBookField - fSByte + 1));
    return k < 3 ? fields[k] : fSByte + (k - 3);
  }

  void Step() {
    const unsigned f = RandomField();
    const FldType t = lr_fld_type(&h_, f);
    // The lookup adds an empty list for a field not yet in the model. occ refers into the map, so
    // each branch that erases the entry returns without touching occ again.
    auto& occ = model_[f];
    // The index may lie one or two past the end. With three occurrences i runs from 0 to 4, where
    // 3 and 4 make a deletion fail and a setter append.
    const unsigned i = Pick(static_cast<unsigned>(occ.size()) + 2);
    const unsigned what = Pick(10);
    if (what == 0) {  // delete the field
      EXPECT_EQ(ld_(&h_, f), occ.empty() ? -1 : 1);
      model_.erase(f);
      return;
    }
    if (what == 1) {  // delete one occurrence
      const bool there = i < occ.size();
      EXPECT_EQ(ld_nro(&h_, f, i), there ? 1 : -1);
      if (there) occ.erase(occ.begin() + i);
      if (occ.empty()) model_.erase(f);
      return;
    }
    if (ft_is_fixed(t)) {
      const unsigned size = ft_elem_size(t);
      Bytes v = size == 6 ? DrefBytes() : Random(size);
      int r;
      // About half of the references go through lm_dref. The others fall through the size tests
      // and reach lm_fix_set with their raw bytes.
      if (t == kFtDref && Pick(2))
        r = lm_dref(&h_, f, reinterpret_cast<const Dref*>(v.data()));
      else if (size == 1)
        r = lm_byte(&h_, f, v[0]);
      else if (size == 2)
        r = lm_int_set(&h_, f, LoadU16(v.data()));
      else if (size == 4)
        r = lm_long(&h_, f, LoadU32(v.data()));
      else
        r = lm_fix_set(&h_, f, size, v.data());
      // A setter returns 1 when it changed the record and -1 when the same value was already
      // there.
      EXPECT_EQ(r, occ.empty() || occ[0] != v ? 1 : -1);
      occ = {v};
      return;
    }
    if (t == kFtCStr) {
      const std::string s = Text(0, 40);
      // Both 1 and -1 are fine here, as the new text may equal the old one; only 0 means failure.
      // An empty text removes the field, which the model copies below.
      EXPECT_NE(lm_cstr(&h_, f, s.c_str()), 0);
      if (s.empty())
        model_.erase(f);
      else
        occ = {Cstr(s)};
      return;
    }
    if (t == kFtBinary) {
      Bytes v = Random(1 + Pick(60));
      EXPECT_NE(lm_vbuff(&h_, f, v.size(), v.data()), 0);
      occ = {v};
      return;
    }
    if (ft_is_subrec(t)) {
      LabHandle sub;
      ASSERT_EQ(lr_new_empty(&sub, kSubType), 1);
      ASSERT_EQ(lm_cstr(&sub, sName, Text(1, 20).c_str()), 1);
      if (Pick(2)) {
        ASSERT_EQ(lm_long(&sub, sNumber, Pick(1000)), 1);
      }
      ByteView body = lab_body(&sub);
      // The body is copied because the view points into sub, which is gone when the step ends.
      Bytes v(body.data(), body.data() + body.size());
      EXPECT_NE(lm_subr(&h_, f, i, &sub), 0);
      Put(occ, i, v);
      return;
    }
    if (t == kFtStrArray) {
      if (Pick(4) == 0) {  // the whole array at once
        std::vector<std::string> parts(1 + Pick(8));
        std::string joined;
        for (size_t k = 0; k < parts.size(); ++k) {
          // The first part has at least one character, so the joined string is never empty. The
          // later parts may be empty and must still count as elements.
          parts[k] = Text(k == 0 ? 1 : 0, 10);
          joined += (k ? "\x0E" : "") + parts[k];
        }
        EXPECT_EQ(lm_cstra(&h_, f, joined.c_str()), 1);
        occ.clear();
        for (auto& p : parts) occ.push_back(Cstr(p));
        return;
      }
      const std::string s = Text(1, 30);
      EXPECT_NE(lm_cstrr(&h_, f, i, s.c_str()), 0);
      Put(occ, i, Cstr(s));
      return;
    }
    // Repeated fixed-size elements.
    const unsigned size = ft_elem_size(t);
    if (Pick(6) == 0) {
      // Up to 299 elements, so some arrays pass the 255 that a one-byte count can hold.
      const unsigned count = Pick(300);
      Bytes all;
      std::vector<Bytes> elems;
      for (unsigned k = 0; k < count; ++k) {
        elems.push_back(size == 6 ? DrefBytes() : Random(size));
        all.insert(all.end(), elems.back().begin(), elems.back().end());
      }
      EXPECT_NE(lm_fixal_set(&h_, f, count, size, all.data()), 0);
      if (count == 0)
        model_.erase(f);
      else
        occ = elems;
      return;
    }
    Bytes v = size == 6 ? DrefBytes() : Random(size);
    int r;
    switch (size) {
      case 1: r = lm_byter(&h_, f, i, v[0]); break;
      case 2: r = lm_intr_set(&h_, f, i, LoadU16(v.data())); break;
      case 4: r = lm_longr(&h_, f, i, LoadU32(v.data())); break;
      default: r = lm_drefr(&h_, f, i, reinterpret_cast<const Dref*>(v.data())); break;
    }
    EXPECT_EQ(r, i < occ.size() && occ[i] == v ? -1 : 1);
    Put(occ, i, v);
  }

  // Mirrors the repeated setters: an index inside the list replaces that occurrence, and one past
  // the end appends, however far past it lies.
  static void Put(std::vector<Bytes>& occ, unsigned i, Bytes v) {
    if (i < occ.size())
      occ[i] = std::move(v);
    else
      occ.push_back(std::move(v));
  }

  void VerifyValues() {
    // Walks all field numbers up to the last one and not just those in the model, so a field left
    // behind in the record is noticed too.
    for (unsigned f = 1; f <= fLastBookField; ++f) {
      auto it = model_.find(f);
      if (it == model_.end() || it->second.empty()) {
        ASSERT_EQ(lg_index(&h_, f), -1) << f;
        continue;
      }
      const auto& occ = it->second;
      ASSERT_EQ(lg_count(&h_, f), occ.size()) << f;
      for (unsigned i = 0; i < occ.size(); ++i) {
        unsigned len = 0;
        const uint8_t* p = lg_elemlen(&h_, f, i, &len);
        ASSERT_NE(p, nullptr) << f << " " << i;
        ASSERT_EQ(Bytes(p, p + len), occ[i]) << f << " " << i;
      }
    }
  }

  // Checks what must hold after every edit: a sound body, the text directly behind it, and a
  // capacity that covers body, text and closing NUL.
  void VerifyStructure(const std::string& text) {
    ASSERT_EQ(lr_check(&h_), 0) << lab_check_detail.load();
    auto trailing = rec_view(static_cast<const uint8_t*>(h_.buffer)).CStr(rec_text_off(h_.buffer));
    ASSERT_TRUE(trailing);
    ASSERT_EQ(*trailing, text);
    ASSERT_GE(h_.capacity, rec_curr_size(h_.buffer) + text.size() + 1);
  }

  std::mt19937 rng_;
  LabHandle h_;
  // Field number to the raw bytes of each occurrence, in order. Strings are kept with their NUL,
  // as lg_elemlen returns them.
  std::map<unsigned, std::vector<Bytes>> model_;
};

TEST(LabRandom, EditsOfEveryTypeKeepTheRecordSoundAndItsTextIntact) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  // Fixed seeds make a failing run repeatable, and each seed starts with a fresh record and an
  // empty model.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    RandomEdits(seed).Run(1500);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qn
