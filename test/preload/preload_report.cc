/*
 * Renders a snapshot of the preload's figures as one line of JSON and puts it in place of the
 * report file. The append_ helpers for fields leave a comma behind them, which finish() takes back
 * when the object or list closes, so no caller needs to know which member is last. The file is
 * opened and closed through the libc_ calls, which keeps the preload from serving its own report.
 */
#include "test/preload/preload_report.h"

#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "test/preload/libc_calls.h"

namespace tevra_node::transceiver::preload {
namespace {

// Adds no comma, because it writes keys as well as values.
void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // A plain char may be signed; without the cast below, bytes from 0x80 up would be negative
      // and be escaped as control characters.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

// `"name":`
void append_key(std::string& out, const char* name) {
  // The name is not escaped, so it must be a plain literal; device paths go through append_quoted
  // instead.
  out += '"';
  out += name;
  out += "\":";
}

// `"name":value,` (the last comma is taken back by finish()).
template <class Number>
void append_field(std::string& out, const char* name, Number value) {
  append_key(out, name);
  out += std::to_string(value);
  out += ',';
}

void append_flag(std::string& out, const char* name, bool value) {
  append_key(out, name);
  out += value ? "true" : "false";
  out += ',';
}

void append_text(std::string& out, const char* name, const std::string& value) {
  append_key(out, name);
  append_quoted(out, value);
  out += ',';
}

// Ends an object or list opened with `open`, dropping a trailing comma.
void finish(std::string& out, char closing) {
  // An empty list ends in its opening bracket, which stays. The comma added after the closing
  // character serves the next member.
  if (out.back() == ',') out.pop_back();
  out += closing;
  out += ',';
}

void append_counts(std::string& out, const DeviceCounts& counts) {
  out += '{';
  append_field(out, "opens", counts.opens);
  append_field(out, "openNow", counts.open_now);
  append_field(out, "ioctls", counts.ioctls);
  append_field(out, "messages", counts.messages);
  append_field(out, "transfers", counts.transfers);
  append_field(out, "bytes", counts.bytes);
  append_field(out, "failures", counts.failures);
  append_field(out, "dropped", counts.dropped);
  if (!counts.edges_ns.empty()) {
    // As strings: the nanoseconds may pass what a JSON reader's double holds.
    out += "\"edgeTimesNs\":[";
    for (std::uint64_t at : counts.edges_ns) {
      append_quoted(out, std::to_string(at));
      out += ',';
    }
    finish(out, ']');
  }
  finish(out, '}');
}

// A write may take only part of the text, so each round goes on from where the last one stopped.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

std::string report_json(const ReportData& data) {
  std::string out = "{\"parts\":[";
  for (const ReportPart& part : data.parts) {
    out += '{';
    append_text(out, "spi", part.spi);
    append_text(out, "ce", part.ce);
    append_text(out, "irq", part.irq);
    append_text(out, "kind", part.kind);
    append_flag(out, "ceHigh", part.ce_high);
    finish(out, '}');
  }
  finish(out, ']');
  out += "\"violations\":[";
  for (const simulator::Violation& violation : data.violations) {
    out += '{';
    append_field(out, "timeNs", violation.time_ns);
    append_field(out, "part", violation.part);
    append_text(out, "what", violation.what);
    finish(out, '}');
  }
  finish(out, ']');
  out += "\"devices\":{";
  for (const auto& [path, counts] : data.devices) {
    append_quoted(out, path);
    out += ':';
    append_counts(out, counts);
  }
  finish(out, '}');
  out += "\"notes\":[";
  for (const std::string& note : data.notes) {
    append_quoted(out, note);
    out += ',';
  }
  finish(out, ']');
  // The comma left by the last finish() becomes the brace that closes the whole object.
  out.back() = '}';
  out += '\n';
  return out;
}

void write_report() {
  static std::mutex writing;
  // Writers share one temporary name, so they take turns. The snapshot is taken under the lock
  // too, so that an older one cannot replace a newer.
  std::lock_guard lock(writing);
  ReportData data = report_data();
  if (data.path.empty()) return;
  // The text goes to a neighbouring file first and is then renamed over the report, so a reader
  // finds either the old report or the new one, whole. After a failed write the old report stays.
  std::string temporary = data.path + ".partial";
  int fd = libc_open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool written = write_all(fd, report_json(data));
  libc_close(fd);
  if (written) std::rename(temporary.c_str(), data.path.c_str());
}

}  // namespace tevra_node::transceiver::preload
