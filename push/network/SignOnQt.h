#pragma once

#include "network/SignOnSeam.h"

/// Opens identities of the system's sign-on service through signon-qt5.
SignOnIdentityOpener signOnQtIdentityOpener();
