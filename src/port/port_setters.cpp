// The exported setters that fill the port state before the port is opened.
#include <cstring>

#include "entry_points.h"
#include "port/comm_state.h"
#include "port/ipv4_address.h"
#include "port/port_state.h"

using namespace pq640;

namespace {

// Serial ports 1 through 10 are accepted; 0 is refused along with anything above 10.
constexpr std::uint16_t kMaxSerialPort = 10;

}  // namespace

ResultCode pq640::entry::SetPortAndCommState(std::uint16_t kind,
                                                                     std::uint16_t port,
                                                                     std::uint32_t comm_state) {
  // Writes go to the port of the session the calling thread is running a call on, or to the
  // process-wide default outside any call.
  PortState& state = Port();
  // A TCP link keeps the stored serial_port and skips the comm_state range check, storing only its
  // low 16 bits.
  if (kind == PQ640_LINK_TCP) {
    state.link_kind = LinkKind::kTcp;
    state.comm_state = static_cast<std::uint16_t>(comm_state);
    return PQ640_OK;
  }
  // Any kind other than TCP or serial is refused here, and a refused call leaves the port state
  // untouched.
  if (kind != PQ640_LINK_SERIAL || port < 1 || port > kMaxSerialPort ||
      !CommStateWithin(comm_state, 6, 4, 2)) {
    return PQ640_PORT_REFUSED;
  }
  state.link_kind = LinkKind::kSerial;
  state.serial_port = port;
  state.comm_state = static_cast<std::uint16_t>(comm_state);
  return PQ640_OK;
}

ResultCode pq640::entry::SetTerminalID(std::uint16_t id) {
  if (id > kMaxTerminalId) return PQ640_OUT_OF_RANGE;
  Port().terminal_id = id;
  return PQ640_OK;
}

ResultCode pq640::entry::SetTerminalIPAddr(const char* address) {
  std::uint32_t parsed = 0;
  // A null or unparsable address leaves the stored address as it was.
  if (address == nullptr || !ParseTerminalAddress(address, &parsed)) return PQ640_INVALID_ARGUMENT;
  // An accepted address is at most 15 characters: what is stored is exactly
  // what was checked.
  char* stored = Port().terminal_address;
  // The whole buffer is zeroed first because the copy writes no terminator, so the stored address
  // ends in NUL.
  std::memset(stored, 0, kTerminalAddressSize);
  std::memcpy(stored, address, std::strlen(address));
  return PQ640_OK;
}
