#pragma once

// Where the platform's keep-alive service is; its interface XML lies in service/.
namespace KeepAliveBus {
inline constexpr const char *Service = "ru.zyl.KeepAlive";
inline constexpr const char *Path = "/ru/zyl/KeepAlive";
inline constexpr const char *Interface = "ru.zyl.KeepAlive1";
} // namespace KeepAliveBus
