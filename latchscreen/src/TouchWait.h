#pragma once

#include <functional>
#include <string>

/// Waiting for a multi-touch input device under /dev/input.

/// True when the event device node reports absolute multi-touch X positions; errors go to standard error.
bool isTouchDevice(const char *path);

/// Reads every pending event of the non-blocking inotify descriptor and sets `found` when one of them
/// created a touch device node; false on a read error.
bool readInotifyEvents(int fd, bool &found);

/// True when a touch device exists or is created under /dev/input within `timeout` seconds.
bool waitForTouchDevice(int timeout);

/// The same wait on another folder with another probe of its "event*" nodes.
bool waitForTouchDevice(int timeout, const std::string &folder, const std::function<bool(const char *)> &probe);
