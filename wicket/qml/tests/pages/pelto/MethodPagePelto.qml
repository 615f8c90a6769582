import QtQuick 2.0

// A method's main page, as a method folder holds it.
Item {
}
