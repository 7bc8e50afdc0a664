/*
 * Turns the TEVRA_PRELOAD_ environment variables into one Config, or into the message of the first
 * error met. A list is cut at spaces into entries and an entry at commas into fields; the read_
 * helpers check these and write into the Config they are given, returning nullopt when all went
 * well. The pieces are views into the environment's own text, so whatever the Config keeps is
 * copied into strings. The list of paths is gathered last, because it is drawn from the parts,
 * chips, faults and report read before it.
 */
#include "test/preload/preload_config.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace tevra_node::transceiver::preload {
namespace {

using simulator::PartKind;

// Empty pieces are dropped, so doubled, leading and trailing separators do no harm: "a  b " cut at
// spaces gives "a" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    // Without a further separator find gives npos, which min turns into the end of the text.
    std::size_t end = std::min(text.find(separator), text.size());
    if (end > 0) pieces.push_back(text.substr(0, end));
    // The last piece has no separator after it, and removing more than the view holds would be
    // undefined, hence the second min.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return pieces;
}

// An unset variable reads the same as an empty one.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Takes decimal digits only, and the whole text must be used up: "12x" stops at the x and is
// refused, as are "-1", an empty text and a value past 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Names and paths end up in one spelling, so that gpiochip0 and /dev/gpiochip0 share a key in
// Config::chips and compare equal in a LineRef.
std::string chip_path(std::string_view chip) {
  if (chip.find('/') != std::string_view::npos) return std::string(chip);
  return "/dev/" + std::string(chip);
}

// "gpiochip0:25" or "/dev/gpiochip0:25".
std::optional<LineRef> line_ref(std::string_view text) {
  // The last colon is the one that counts, since a path may hold others.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto offset = number(text.substr(colon + 1));
  // Offsets run from 0 to 63, matching the 64 lines that read_chip allows at most.
  if (!offset || *offset >= 64) return std::nullopt;
  return LineRef{chip_path(text.substr(0, colon)), static_cast<std::uint32_t>(*offset)};
}

// "PATH:N": the path and the number after its last colon.
std::optional<std::pair<std::string, std::uint64_t>> path_and_number(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto value = number(text.substr(colon + 1));
  if (!value) return std::nullopt;
  return std::pair{std::string(text.substr(0, colon)), *value};
}

// A DMA alignment: a power of two, 1 to 4096.
std::optional<std::size_t> alignment(std::string_view text) {
  auto value = number(text);
  // Clearing the lowest set bit leaves zero only for a power of two: 128 & 127 is 0, but 96 & 95
  // is 64. Zero would pass that test too, so it is refused apart.
  if (!value || *value == 0 || *value > 4096 || (*value & (*value - 1)) != 0) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// "PATH:SETTING": the path and the word after its last colon.
std::pair<std::string, std::string> path_and_setting(std::string_view text) {
  // Works on what path_and_number left: "/dev/spidev0.0:mode:3" has already lost its 3, and
  // "/dev/spidev0.0:mode" is parted here. Without a colon both strings are empty, which read_fault
  // refuses by the empty device.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Compares with kind_name, so the spellings live in one place; a new kind must also join this list
// to be accepted.
std::optional<PartKind> kind_of(std::string_view text) {
  for (PartKind kind : {PartKind::Later, PartKind::Older, PartKind::DeadLow, PartKind::DeadHigh}) {
    if (text == kind_name(kind)) return kind;
  }
  return std::nullopt;
}

// key=value pairs separated by commas.
std::map<std::string_view, std::string_view> fields(std::string_view entry) {
  std::map<std::string_view, std::string_view> result;
  for (std::string_view field : split(entry, ',')) {
    std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      // A bare word such as hidden is kept with an empty value, so that count() finds it.
      result[field] = "";
    } else {
      // Only the first equals sign parts key from value, and a key given twice keeps its last
      // value.
      result[field.substr(0, equals)] = field.substr(equals + 1);
    }
  }
  return result;
}

std::optional<std::string> read_part(std::string_view entry, Config& config) {
  auto values = fields(entry);
  PartConfig part;
  // Indexing the map adds an empty value for an absent key, so a missing spi or ce fails the same
  // check as an empty one. The optional keys are asked for with count() first, which adds nothing.
  part.spi = std::string(values["spi"]);
  auto ce = line_ref(values["ce"]);
  if (part.spi.empty() || !ce)
    return "a part needs spi=PATH and ce=CHIP:LINE: " + std::string(entry);
  part.ce = *ce;
  if (values.count("irq")) {
    part.irq = line_ref(values["irq"]);
    if (!part.irq) return "irq=CHIP:LINE expected: " + std::string(entry);
  }
  if (values.count("align")) {
    auto align = alignment(values["align"]);
    if (!align) return "align is a power of two: " + std::string(entry);
    part.align = *align;
  }
  if (values.count("kind")) {
    auto kind = kind_of(values["kind"]);
    if (!kind) return "kind is later, older, dead-low or dead-high: " + std::string(entry);
    part.kind = *kind;
  }
  // Indexing is enough to create the chip with its default label and lines; an entry already there
  // is left as it is.
  config.chips[part.ce.chip];
  if (part.irq) config.chips[part.irq->chip];
  config.parts.push_back(std::move(part));
  return std::nullopt;
}

std::optional<std::string> read_chip(std::string_view entry, Config& config) {
  auto values = fields(entry);
  if (values["path"].empty()) return "a chip needs path=PATH: " + std::string(entry);
  // This may be the entry a part has created. Only the fields given here replace its values.
  ChipConfig& chip = config.chips[chip_path(values["path"])];
  if (values.count("label")) chip.label = std::string(values["label"]);
  if (values.count("lines")) {
    auto lines = number(values["lines"]);
    if (!lines || *lines == 0 || *lines > 64) return "lines is 1 to 64: " + std::string(entry);
    chip.lines = static_cast<std::uint32_t>(*lines);
  }
  return std::nullopt;
}

std::optional<std::string> read_spidev(std::string_view text, Spidev& spidev) {
  auto values = fields(text);
  // Runs before any indexing of the map, so it sees just the keys that were written. An empty text
  // has none, and the defaults stay.
  for (const auto& [key, value] : values) {
    if (key != "align" && key != "bufsiz" && key != "hidden") {
      return "spidev takes align=N, bufsiz=N and hidden: " + std::string(text);
    }
  }
  if (values.count("align")) {
    auto align = alignment(values["align"]);
    if (!align) return "align is a power of two: " + std::string(text);
    spidev.align = *align;
  }
  if (values.count("bufsiz")) {
    auto bufsiz = number(values["bufsiz"]);
    if (!bufsiz || *bufsiz == 0) return "bufsiz is a positive number: " + std::string(text);
    spidev.bufsiz = static_cast<std::size_t>(*bufsiz);
  }
  spidev.hidden = values.count("hidden") > 0;
  return std::nullopt;
}

// A branch returns only once its value has proved good, so a known name with a malformed count
// falls through to the message at the end.
std::optional<std::string> read_fault(std::string_view entry, Faults& faults) {
  std::size_t equals = entry.find('=');
  std::string_view name = entry.substr(0, equals);
  std::string_view value = equals == std::string_view::npos ? "" : entry.substr(equals + 1);
  if (name == "eacces" && !value.empty()) {
    faults.eacces.insert(std::string(value));
    return std::nullopt;
  }
  if (name == "ebusy") {
    auto line = line_ref(value);
    if (!line) return "ebusy=CHIP:LINE expected: " + std::string(entry);
    faults.held.insert(*line);
    return std::nullopt;
  }
  // The remaining faults all end in a number, which is parsed once here; each branch then checks
  // that it was found.
  auto counted = path_and_number(value);
  if (name == "keep" && counted && counted->second <= UINT32_MAX) {
    auto [device, setting] = path_and_setting(counted->first);
    if (!device.empty() && (setting == "mode" || setting == "bits" || setting == "speed")) {
      faults.kept[device][setting] = static_cast<std::uint32_t>(counted->second);
      return std::nullopt;
    }
  }
  // Messages are counted from 1, so a count of 0 is refused. A second entry for the same path
  // replaces the first.
  if (name == "eio" && counted && counted->second > 0) {
    faults.eio_at[counted->first] = counted->second;
    return std::nullopt;
  }
  if ((name == "gone-high" || name == "gone-low") && counted && counted->second > 0) {
    faults.gone_from[counted->first] = {counted->second, name == "gone-high" ? 0xFF : 0x00};
    return std::nullopt;
  }
  if (name == "bufsiz" && counted) {
    faults.bufsiz[counted->first] = counted->second;
    return std::nullopt;
  }
  return "unknown fault: " + std::string(entry);
}

// A path may be listed twice, for instance a part's device that also has an eacces fault.
void collect_paths(Config& config) {
  for (const PartConfig& part : config.parts) config.paths.push_back(part.spi);
  for (const auto& [path, chip] : config.chips) config.paths.push_back(path);
  for (const std::string& path : config.faults.eacces) config.paths.push_back(path);
  // Listed even when hidden is set, since the preload must then answer the open itself with
  // ENOENT.
  config.paths.push_back(kBufsizParameter);
  if (!config.report.empty()) config.paths.push_back(config.report);
}

}  // namespace

const char* kind_name(PartKind kind) {
  switch (kind) {
    case PartKind::Later:
      return "later";
    case PartKind::Older:
      return "older";
    case PartKind::DeadLow:
      return "dead-low";
    case PartKind::DeadHigh:
      return "dead-high";
  }
  // Reached only by a value that is none of the kinds above.
  return "?";
}

std::variant<Config, std::string> read_config() {
  Config config;
  for (std::string_view entry : split(environment("TEVRA_PRELOAD_PARTS"), ' ')) {
    // The first error ends the reading, and the half-filled Config is dropped with it.
    if (auto error = read_part(entry, config)) return *error;
  }
  for (std::string_view entry : split(environment("TEVRA_PRELOAD_CHIPS"), ' ')) {
    if (auto error = read_chip(entry, config)) return *error;
  }
  if (auto error = read_spidev(environment("TEVRA_PRELOAD_SPIDEV"), config.spidev)) return *error;
  for (std::string_view entry : split(environment("TEVRA_PRELOAD_FAULTS"), ' ')) {
    if (auto error = read_fault(entry, config.faults)) return *error;
  }
  config.report = std::string(environment("TEVRA_PRELOAD_REPORT"));
  collect_paths(config);
  return config;
}

}  // namespace tevra_node::transceiver::preload
