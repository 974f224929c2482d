// The known positions of one hit set's list.
#include "dbclient/qnz3950/key_positions.h"

namespace qn {

namespace {

ExpKeyResume FromItem(uint32_t position, const ExpKeyItem& item) {
  ExpKeyResume known;
  known.position = position;
  known.dref = item.dref;
  known.drefk = item.drefk;
  known.key.assign(item.key);
  return known;
}

}  // namespace

void KeyPositionCache::BindTo(uint16_t list) {
  if (list == list_) return;
  Clear();
  list_ = list;
}

const ExpKeyResume* KeyPositionCache::Find(uint32_t position) const {
  if (items_.empty() || position < first() || position > last()) return nullptr;
  return &items_[position - first()];
}

const ExpKeyResume* KeyPositionCache::NearestBelow(uint32_t position) const {
  if (items_.empty() || position <= first()) return nullptr;
  if (position > last()) return &items_.back();
  return &items_[position - 1 - first()];
}

void KeyPositionCache::Record(uint32_t position, const ExpKeyItem& item) {
  if (position == 0) return;
  if (!items_.empty() && position >= first() && position <= last()) return;  // known
  if (!items_.empty() && position == last() + 1) {
    items_.push_back(FromItem(position, item));
    key_bytes_ += item.key.size();
    while (items_.size() > kMaxPerSet || (key_bytes_ > kMaxKeyBytesPerSet && items_.size() > 1)) {
      key_bytes_ -= items_.front().key.size();
      items_.pop_front();
    }
    return;
  }
  if (!items_.empty() && position + 1 == first() && items_.size() < kMaxPerSet &&
      key_bytes_ + item.key.size() <= kMaxKeyBytesPerSet) {
    items_.push_front(FromItem(position, item));
    key_bytes_ += item.key.size();
    return;
  }
  // Not beside the known run: the walk that read it is the one to follow.
  Clear();
  items_.push_back(FromItem(position, item));
  key_bytes_ = item.key.size();
}

void KeyPositionCache::Clear() {
  items_.clear();
  key_bytes_ = 0;
}

}  // namespace qn
