import QtQuick 2.0

// The second method's main page.
Item {
}
