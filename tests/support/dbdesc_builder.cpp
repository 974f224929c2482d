// In-memory database descriptors for tests.
#include "support/dbdesc_builder.h"

namespace qn::test {

// Collects descriptor parts in maps keyed by their numbers, then lays each map out as a dense
// table. Setters can be chained in any order, and a repeated number replaces the earlier entry;
// links are the exception, as they are appended in call order. Build copies out of the maps
// through Range, so the builder keeps its contents and can build again, giving a separate
// descriptor each time.
DbDescriptorBuilder& DbDescriptorBuilder::Name(std::string name, uint16_t version) {
  name_ = std::move(name);
  version_ = version;
  return *this;
}

DbDescriptorBuilder& DbDescriptorBuilder::RecordType(uint8_t type, uint8_t kind, std::string name) {
  types_[type] = Type{kind, std::move(name)};
  return *this;
}

DbDescriptorBuilder& DbDescriptorBuilder::Kind(uint8_t kind, uint8_t first_field,
                                               std::vector<uint16_t> types,
                                               std::vector<std::string> field_names,
                                               std::string kind_name) {
  Kind_ k;
  k.desc.first_field = first_field;
  // The count is read before the next line moves the types away; in the other order it could no
  // longer be relied on.
  k.desc.field_count = static_cast<uint16_t>(types.size());
  k.desc.field_types = std::move(types);
  k.names = std::move(field_names);
  k.name = std::move(kind_name);
  kinds_[kind] = std::move(k);
  return *this;
}

DbDescriptorBuilder& DbDescriptorBuilder::CodeTable(uint8_t table, NameTable names) {
  code_tables_[table] = std::move(names);
  return *this;
}

DbDescriptorBuilder& DbDescriptorBuilder::AttrTable(uint8_t table, NameTable names) {
  attr_tables_[table] = std::move(names);
  return *this;
}

DbDescriptorBuilder& DbDescriptorBuilder::Index(uint16_t number, std::string name,
                                                uint16_t key_type, uint8_t flags) {
  indexes_[number] = Idx{std::move(name), IndexRow{key_type, flags}};
  return *this;
}

DbDescriptorBuilder& DbDescriptorBuilder::Link(uint8_t kind, uint8_t field, uint8_t target,
                                               uint8_t selector) {
  // The entry takes the selector second, ahead of field and target, unlike the parameter order of
  // this method.
  links_.push_back(LinkEntry{kind, selector, field, target});
  return *this;
}

namespace {

// An empty name and an absent one give the same null slot, so a present but empty name cannot be
// built.
NameSlot Slot(const std::string& s) { return s.empty() ? NameSlot() : NameSlot(s); }

// Walks from the smallest to the largest key and calls each once per number, with null for a gap.
// Keys 3 and 5 give first = 3 and count = 3, and the calls get entry 3, null, entry 5. An empty
// map returns early with first and count untouched.
template <class M, class F>
void Range(const M& m, uint8_t& first, unsigned& count, F&& each) {
  if (m.empty()) return;
  first = static_cast<uint8_t>(m.begin()->first);
  count = m.rbegin()->first - m.begin()->first + 1;
  for (unsigned i = 0; i < count; ++i) {
    auto it = m.find(first + i);
    each(it == m.end() ? nullptr : &it->second);
  }
}

}  // namespace

// A part with no entries leaves its optional tables unset and its range fields at their defaults.
std::shared_ptr<DbDescriptor> DbDescriptorBuilder::Build() const {
  auto d = std::make_shared<DbDescriptor>();
  d->name = name_;
  d->version = version_;
  unsigned count = 0;

  if (!types_.empty()) {
    // The optional tables must be engaged before the callback pushes into them through the arrow
    // operator.
    d->type_names.emplace();
    d->type_kinds.emplace();
    // Each call pushes once to both lists, gaps included, so position i in either means record
    // type first_record_type + i.
    Range(types_, d->first_record_type, count, [&](const Type* t) {
      d->type_names->push_back(t ? Slot(t->name) : NameSlot());
      d->type_kinds->push_back(t ? t->kind : kNoKind);
    });
    d->record_type_count = static_cast<uint8_t>(count);
  }
  count = 0;
  if (!kinds_.empty()) {
    d->kind_names.emplace();
    d->kind_descs.emplace();
    d->field_names.emplace();
    Range(kinds_, d->first_kind, count, [&](const Kind_* k) {
      d->kind_names->push_back(k ? Slot(k->name) : NameSlot());
      d->kind_descs->push_back(k ? std::optional<KindDesc>(k->desc) : std::nullopt);
      // A kind with names gets exactly one slot per field: three types with one name give that
      // name and two null slots, and surplus names are dropped. A kind without names, like a gap,
      // gets no list at all.
      if (k && !k->names.empty()) {
        std::vector<NameSlot> names;
        for (size_t i = 0; i < k->desc.field_count; ++i)
          names.push_back(i < k->names.size() ? Slot(k->names[i]) : NameSlot());
        d->field_names->push_back(std::move(names));
      } else {
        d->field_names->push_back(std::nullopt);
      }
    });
    d->kind_count = static_cast<uint8_t>(count);
  }
  count = 0;
  if (!code_tables_.empty()) {
    d->code_tables.emplace();
    Range(code_tables_, d->first_code_table, count, [&](const NameTable* t) {
      d->code_tables->push_back(t ? std::optional<NameTable>(*t) : std::nullopt);
    });
    d->code_table_count = static_cast<uint8_t>(count);
  }
  count = 0;
  if (!attr_tables_.empty()) {
    d->attr_tables.emplace();
    Range(attr_tables_, d->first_attr_table, count, [&](const NameTable* t) {
      d->attr_tables->push_back(t ? std::optional<NameTable>(*t) : std::nullopt);
    });
    d->attr_table_count = static_cast<uint8_t>(count);
  }
  count = 0;
  if (!indexes_.empty()) {
    d->index_names.emplace();
    d->index_rows.emplace();
    Range(indexes_, d->first_index, count, [&](const Idx* i) {
      d->index_names->push_back(i ? Slot(i->name) : NameSlot());
      // A gap gets a default row here, since rows, unlike kind descriptors, have no null form.
      d->index_rows->push_back(i ? i->row : IndexRow{});
    });
    d->index_count = static_cast<uint16_t>(count);
  }
  d->links = links_;
  return d;
}

}  // namespace qn::test
