// The meter's register image: 65536 holding and 65536 input registers.
//
// Every access goes through `mutex`: the server thread reads and writes
// registers for requests while the model thread publishes live values.
// The helpers below expect the caller to hold the lock.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>

namespace ksim {

struct RegisterImage {
    static constexpr std::size_t kCount = 65536;
    using Table = std::array<std::uint16_t, kCount>;

    std::mutex mutex;
    Table holding{};
    Table input{};

    // Two-register values keep their high word at `addr`, low word at addr+1.
    static void put_u32(Table &t, std::uint16_t addr, std::uint32_t v)
    {
        t[addr] = static_cast<std::uint16_t>(v >> 16);
        t[static_cast<std::uint16_t>(addr + 1)] = static_cast<std::uint16_t>(v & 0xFFFF);
    }
    static std::uint32_t get_u32(const Table &t, std::uint16_t addr)
    {
        return (static_cast<std::uint32_t>(t[addr]) << 16) | t[static_cast<std::uint16_t>(addr + 1)];
    }
    static void put_i32(Table &t, std::uint16_t addr, std::int32_t v)
    {
        put_u32(t, addr, static_cast<std::uint32_t>(v));
    }
    static std::int32_t get_i32(const Table &t, std::uint16_t addr)
    {
        return static_cast<std::int32_t>(get_u32(t, addr));
    }
    static void put_float(Table &t, std::uint16_t addr, float v) { put_u32(t, addr, std::bit_cast<std::uint32_t>(v)); }
    static float get_float(const Table &t, std::uint16_t addr) { return std::bit_cast<float>(get_u32(t, addr)); }
};

// Protocol addresses (register number minus one) of the registers the model
// gives meaning to. Per-channel quantities are `base + stride * channel`.
namespace reg {
// holding
inline constexpr std::uint16_t address = 0;     // slave address
inline constexpr std::uint16_t baud_index = 1;  // 0..7, 1200..115200
inline constexpr std::uint16_t rts_delay_ms = 2;
inline constexpr std::uint16_t time_mode = 64;         // 0 none, 1 standard, 2 user
inline constexpr std::uint16_t cmd_init = 77;          // write 1: initialisation
inline constexpr std::uint16_t config_type = 78;       // 0 multichannel, 1 multibeam
inline constexpr std::uint16_t cmd_volume_reset = 82;  // write 1: zero volumes
inline constexpr std::uint16_t clock = 32768;          // int32 seconds, wall clock as UTC
inline constexpr std::uint16_t winter_switch = 32770;
inline constexpr std::uint16_t summer_switch = 32772;

// input
inline constexpr std::uint16_t channel_count = 26;
inline constexpr std::uint16_t configuration = 27;          // 0..7
inline constexpr std::uint16_t work_mode = 31;              // 0..3
inline constexpr std::uint16_t flags = 16492;               // + k, one word per channel
inline constexpr std::uint16_t secondary_computer = 32770;  // int32
inline constexpr std::uint16_t primary_computer = 32772;    // int32
inline constexpr std::uint16_t volume_fwd_whole = 32810;    // int32,  + 32k
inline constexpr std::uint16_t volume_fwd_frac = 32812;     // float,  + 32k
inline constexpr std::uint16_t volume_rev_whole = 32814;    // int32,  + 32k
inline constexpr std::uint16_t volume_rev_frac = 32816;     // float,  + 32k
inline constexpr std::uint16_t volume_stride = 32;
inline constexpr std::uint16_t transit_diff = 49472;  // float us, + 2k
inline constexpr std::uint16_t half_sum = 49480;      // float us, + 2k
inline constexpr std::uint16_t sound_speed = 49544;   // float km/s, + 2k
inline constexpr std::uint16_t velocity = 49552;      // float m/s, + 2k
inline constexpr std::uint16_t flow_rate = 49576;     // float m3/h, + 2k
}  // namespace reg

inline constexpr int kChannels = 4;

}  // namespace ksim
