import QtQuick 2.0

// The pre part of a step whose method has no pre-page of its own: nothing to show.
Item {
}
