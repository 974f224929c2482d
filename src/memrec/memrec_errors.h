// The errors of the typed record objects. Every one derives from
// memrec_exception, which is never thrown itself; all are thrown by value.
// The classes without a message answer what() with "Unknown exception"; the
// two cast errors name the field class that was asked for.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

namespace qn {

class memrec_exception : public std::exception {
 public:
  const char* what() const noexcept override { return "Unknown exception"; }
};

// An attribute value cannot be bound to its table, or is assigned a value
// bound to another table.
class bad_attr_field : public memrec_exception {};
// An attribute value is not below its limit, or is set while unbound.
class bad_attr_value : public memrec_exception {};
// A coded value cannot be bound to its table.
class bad_coded_field : public memrec_exception {};
// A coded value is not below its table's count, is set while unbound, or is
// assigned a value bound to another table.
class bad_coded_value : public memrec_exception {};
// A date taken from a record buffer lies before 1 January 999.
class bad_date_value : public memrec_exception {};
// The field factory met a type word it has no class for, or a value's bytes
// in a record buffer do not fit the field's class.
class bad_field_type : public memrec_exception {};
// A record buffer of another kind was read into a record object of a fixed
// kind, or a record buffer cannot be read as a record at all.
class bad_memrec_rectype : public memrec_exception {};

class bad_field_cast : public memrec_exception {
 public:
  explicit bad_field_cast(const std::string& class_name) : text_("bad_field_cast: " + class_name) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class null_field_cast : public memrec_exception {
 public:
  explicit null_field_cast(const std::string& class_name) : text_("null_field_cast: " + class_name) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The readable name of a class as the run-time type information gives it.
std::string ReadableTypeName(const std::type_info& type);

}  // namespace qn
