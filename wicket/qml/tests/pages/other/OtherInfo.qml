import QtQml 2.2

// The info object of a second method, for steps whose parts belong to different methods.
QtObject {
    property int uid
}
