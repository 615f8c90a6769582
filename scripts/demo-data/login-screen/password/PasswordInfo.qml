import QtQml 2.2

// The password method's info object.
QtObject {
    property int uid
}
