// Builds database descriptors in memory for tests, and publishes one as the
// current descriptor for the length of a scope.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/dbdesc.h"

namespace qn::test {

// Collects record types, kinds, tables, indexes and links; Build() sets every
// range from the smallest to the largest number added. Gaps become null slots
// (type names, kind descriptors, tables) or kind 255 (type kinds).
class DbDescriptorBuilder {
 public:
  DbDescriptorBuilder& Name(std::string name, uint16_t version = 200);
  DbDescriptorBuilder& RecordType(uint8_t type, uint8_t kind, std::string name = {});
  // A kind whose fields start at first_field, one type word per field; names
  // (optional) name the fields in the same order, "" for a null slot.
  DbDescriptorBuilder& Kind(uint8_t kind, uint8_t first_field, std::vector<uint16_t> types,
                            std::vector<std::string> field_names = {}, std::string kind_name = {});
  DbDescriptorBuilder& CodeTable(uint8_t table, NameTable names);
  DbDescriptorBuilder& AttrTable(uint8_t table, NameTable names);
  DbDescriptorBuilder& Index(uint16_t number, std::string name, uint16_t key_type,
                             uint8_t flags = 0);
  DbDescriptorBuilder& Link(uint8_t kind, uint8_t field, uint8_t target, uint8_t selector = 255);

  std::shared_ptr<DbDescriptor> Build() const;

 private:
  struct Type { uint8_t kind; std::string name; };
  struct Kind_ { KindDesc desc; std::vector<std::string> names; std::string name; };
  struct Idx { std::string name; IndexRow row; };
  std::string name_ = "test";
  uint16_t version_ = 200;
  std::map<unsigned, Type> types_;
  std::map<unsigned, Kind_> kinds_;
  std::map<unsigned, NameTable> code_tables_, attr_tables_;
  std::map<unsigned, Idx> indexes_;
  std::vector<LinkEntry> links_;
};

// Makes a descriptor current while the object lives; restores the previous one.
class ScopedDbDescriptor {
 public:
  explicit ScopedDbDescriptor(DbDescriptorPtr d) : previous_(CurrentDbDescriptor()) {
    SetCurrentDbDescriptor(std::move(d));
  }
  ~ScopedDbDescriptor() { SetCurrentDbDescriptor(std::move(previous_)); }
  ScopedDbDescriptor(const ScopedDbDescriptor&) = delete;
  ScopedDbDescriptor& operator=(const ScopedDbDescriptor&) = delete;

 private:
  DbDescriptorPtr previous_;
};

}  // namespace qn::test
