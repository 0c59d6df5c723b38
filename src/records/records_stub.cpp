// Placeholder until the records component lands.
#include "records/layout.hpp"
#include "records/reader.hpp"
#include "records/writer.hpp"
namespace gridex {
Layout::Layout(std::string_view text) : text_(text) {}
void FileSink::put(std::string_view) {}
void ConsoleSink::put(std::string_view) {}
void ConsoleSink::finish() {}
// The sink is not touched, so its failed() flag keeps whatever value it had.
void write(RecordSink&, const Layout&, std::span<const Item>) {}
std::string format_int(std::int32_t, int) { return {}; }
std::string format_fixed(float, int, int) { return {}; }
std::string format_exp(float, int, int) { return {}; }
// The text is taken by value and moved in, so the reader owns its characters.
RecordReader::RecordReader(std::string text) : text_(std::move(text)) {}
// An empty ReadOutcome has status Done and record 0; the targets keep their old values and
// records_read() stays 0.
ReadOutcome RecordReader::read(const Layout&, std::span<const Target>) { return {}; }
// False goes with an untouched out.
bool read_int_field(std::string_view, std::int32_t&) { return false; }
bool read_real_field(std::string_view, int, float&) { return false; }
}  // namespace gridex
