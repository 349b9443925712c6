/*
 * Builds the port table in two passes: every port becomes a row of texts, then the widest cell of
 * each column sets the padding. The header is a row like the others, so it takes part in the
 * widths. The adapter column comes from a callback; listed_adapter produces such a text by asking
 * the driver through a wrapper that filters one name and refuses writes.
 */
#include "cli/port_listing.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "link/network_port.h"
#include "session/port_choice.h"

namespace {

constexpr char kNoPorts[] = "No serial ports found.\n";
constexpr char kUnknown[] = "-";
constexpr std::size_t kColumns = 5;
constexpr std::array<const char*, kColumns> kHeaders = {"port", "usb id", "serial", "description", "adapter"};
constexpr char kColumnGap[] = "  ";

using Row = std::array<std::string, kColumns>;

// The serial core's own bus driver of a built-in port, in the place of its real driver.
constexpr char kSerialCoreBusDriver[] = "port";

// What the driver says, with the serial core's bus driver taken for no driver name.
class ListedDriver : public SerialDriverControl {
 public:
  // Keeps only a reference, so the wrapped driver must outlive this object.
  explicit ListedDriver(SerialDriverControl& driver) : driver_(driver) {}
  SerialAdapterInfo Describe(const std::string& device) override {
    SerialAdapterInfo info = driver_.Describe(device);
    // Compares the whole name: a driver name that merely contains "port" is kept.
    if (info.driver == kSerialCoreBusDriver) info.driver.clear();
    return info;
  }
  bool ReadLowLatencyFlag(int fd, bool* on) override { return driver_.ReadLowLatencyFlag(fd, on); }
  // The listing only reads: nothing is written through it.
  bool WriteLowLatencyFlag(int, bool) override { return false; }
  bool ReadLatencyTimer(const std::string& tty_name, std::uint32_t* ms) override {
    return driver_.ReadLatencyTimer(tty_name, ms);
  }
  bool WriteLatencyTimer(const std::string&, std::uint32_t) override { return false; }

 private:
  SerialDriverControl& driver_;
};

std::string or_unknown(const std::string& text) { return text.empty() ? kUnknown : text; }

// The description, then the maker's and product's names where it does not
// already say them: "FT232R USB UART (FTDI)".
std::string description_of(const SerialPortInfo& port) {
  std::string extras;
  // Each name is left out when it is empty or already part of the description, upper and lower
  // case being distinct. With description "FT232R USB UART", maker "FTDI" and product "FT232R USB
  // UART", only "FTDI" is added.
  for (const std::string* part : {&port.manufacturer, &port.product}) {
    if (part->empty() || port.description.find(*part) != std::string::npos) continue;
    extras += (extras.empty() ? "" : " ") + *part;
  }
  // Without a description the names stand alone, without brackets, or "-" when there are none
  // either.
  if (port.description.empty()) return or_unknown(extras);
  return extras.empty() ? port.description : port.description + " (" + extras + ")";
}

// `adapter_of` is called once per port and must not be empty. Its text goes in as it is, so an
// empty one does not become "-".
Row row_of(const SerialPortInfo& port, const AdapterSummary& adapter_of) {
  return {port.path, port.usb_ids ? usb_ids_text(*port.usb_ids) : kUnknown, or_unknown(port.serial_number),
          description_of(port), adapter_of(port.path)};
}

// Each width must be at least the cell's size, or the unsigned subtraction would wrap to a huge
// count. port_listing_text ensures this by measuring the same rows. A 4-character cell in a column
// of width 12 gets 8 blanks plus the gap.
std::string line_of(const Row& row, const std::array<std::size_t, kColumns>& widths) {
  std::string line;
  for (std::size_t column = 0; column < kColumns; ++column) {
    line += row[column];
    // The last column runs to the line's end, without trailing blanks.
    if (column + 1 < kColumns) line += std::string(widths[column] - row[column].size(), ' ') + kColumnGap;
  }
  return line + '\n';
}

}  // namespace

std::string listed_adapter(SerialDriverControl& driver, const std::string& path) {
  ListedDriver listed(driver);
  return adapter_summary(listed, path);
}

std::string port_listing_text(const std::vector<SerialPortInfo>& ports, const AdapterSummary& adapter_of) {
  // Returns before the header is added, so an empty list gives the sentence alone.
  if (ports.empty()) return kNoPorts;
  std::vector<Row> rows;
  rows.push_back({kHeaders[0], kHeaders[1], kHeaders[2], kHeaders[3], kHeaders[4]});
  for (const SerialPortInfo& port : ports) rows.push_back(row_of(port, adapter_of));
  std::array<std::size_t, kColumns> widths{};
  for (const Row& row : rows) {
    for (std::size_t column = 0; column < kColumns; ++column) widths[column] = std::max(widths[column], row[column].size());
  }
  std::string text;
  for (const Row& row : rows) text += line_of(row, widths);
  return text;
}

std::string port_server_hint() {
  if (!network_port_offered(NetworkPortKind::kRfc2217)) {
    return "A port on a port server (ser2net or any TCP serial server): --port socket://HOST:PORT (raw TCP, the "
           "server's line settings). rfc2217:// ports are not offered on this system yet.\n";
  }
  return "A port on a port server (ser2net or any RFC 2217 server): --port rfc2217://HOST:PORT (the line "
         "settings of the run are set on the server) or --port socket://HOST:PORT (raw TCP, the server's line "
         "settings).\n";
}
