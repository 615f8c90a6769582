import QtQuick 2.0

// A method's pre-page.
Item {
}
