#pragma once

#include <cstdint>

// The mask that selects which command records reach the command log, and the log styles. Each
// record answers to the highest set bit of its flag value; the names are those under which the
// Python interface documents the mask.
namespace vornak {

inline constexpr std::uint32_t LOG_NONE = 0x00000000;
inline constexpr std::uint32_t LOG_SET_DOUBLE = 0x00000001;
inline constexpr std::uint32_t LOG_SET_INT = 0x00000002;
inline constexpr std::uint32_t LOG_SET_BYTE = 0x00000004;
inline constexpr std::uint32_t LOG_SET_STRING = 0x00000008;
inline constexpr std::uint32_t LOG_SYNC_SET_DOUBLE = 0x00000010;
inline constexpr std::uint32_t LOG_SYNC_SET_INT = 0x00000020;
inline constexpr std::uint32_t LOG_SYNC_SET_BYTE = 0x00000040;
inline constexpr std::uint32_t LOG_SYNC_SET_STRING = 0x00000080;
inline constexpr std::uint32_t LOG_GET_DOUBLE = 0x00000100;
inline constexpr std::uint32_t LOG_GET_INT = 0x00000200;
inline constexpr std::uint32_t LOG_GET_BYTE = 0x00000400;
inline constexpr std::uint32_t LOG_GET_STRING = 0x00000800;
inline constexpr std::uint32_t LOG_GET_DEMOD = 0x00001000;
inline constexpr std::uint32_t LOG_GET_DIO = 0x00002000;
inline constexpr std::uint32_t LOG_GET_AUXIN = 0x00004000;
inline constexpr std::uint32_t LOG_GET_COMPLEX = 0x00008000;
inline constexpr std::uint32_t LOG_LISTNODES = 0x00010000;
inline constexpr std::uint32_t LOG_SUBSCRIBE = 0x00020000;
inline constexpr std::uint32_t LOG_UNSUBSCRIBE = 0x00040000;
inline constexpr std::uint32_t LOG_GET_AS_EVENT = 0x00080000;
inline constexpr std::uint32_t LOG_UPDATE = 0x00100000;
inline constexpr std::uint32_t LOG_POLL_EVENT = 0x00200000;
inline constexpr std::uint32_t LOG_POLL = 0x00400000;
inline constexpr std::uint32_t LOG_ALL = 0xFFFFFFFF;

inline constexpr unsigned LOG_STYLE_TELNET = 0;
inline constexpr unsigned LOG_STYLE_MATLAB = 1;
inline constexpr unsigned LOG_STYLE_PYTHON = 2;
inline constexpr unsigned LOG_STYLE_DOTNET = 3;
inline constexpr unsigned LOG_STYLE_TOOLKIT = 4;

}  // namespace vornak
