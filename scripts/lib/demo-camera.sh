# shellcheck shell=bash
# The chapter "Camera streams" of scripts/demo: the camera-stream modules of the build tree as the
# platform's camera-stream loader opens them (its stand-in, platform/libframeflow): frameflow-probe
# lists them, and frameflow-roundtrip takes the dummy camera's pictures through the GStreamer codec
# module's H.264 encoder and decoder and back. Source it after device.sh and story.sh.

# camera_run [--hide PATTERN] PROGRAM ARGUMENTS...: as run_shown, with the answer taken from
# standard output alone and shown without the lines that match PATTERN. GStreamer keeps its plug-in
# registry in the device folder rather than in the user's cache, and the modules' log lines
# (standard error, as the loader's stand-in sets up no system log for them) go to frameflow.log
# among the demo's logs; the program's own complaints are shown after its answer.
camera_run() {
  local hidden=(-e '^$') errors=$DEVICE_DIR/camera-errors
  if [ "$1" = --hide ]; then
    hidden+=(-e "$2")
    shift 2
  fi
  shown_command "$@"
  CAMERA_STATUS=0
  ANSWER=$(GST_REGISTRY="$DEVICE_DIR/gst-registry.bin" "$@" 2>"$errors") || CAMERA_STATUS=$?
  cat "$errors" >>"$DEVICE_LOGS/frameflow.log"
  { grep -v "${hidden[@]}" <<<"$ANSWER" || true; } | indent
  { grep "^$(basename "$1"): " "$errors" || true; } | indent
}

# What the last answer's line that begins with PREFIX holds where PATTERN (a sed expression with
# one group) follows the prefix.
camera_field() {
  sed -n "s/^$1$2.*/\\1/p" <<<"$ANSWER"
}

# Whether frameflow-probe listed MODULE FOLDER's codec module with the H.264 encoder and decoder.
camera_probed_codecs() {
  answer_has "module $1/libframeflow-gstreamer-codec.so priority 0" &&
    answer_has 'codec "gstreamer:encoder:hw:video/x-h264" encoder H264' &&
    answer_has 'codec "gstreamer:decoder:hw:video/x-h264" decoder H264'
}

# Whether frameflow-probe listed MODULE FOLDER's dummy module with its camera.
camera_probed_dummy() {
  answer_has "module $1/libframeflow-dummy.so priority -100" &&
    answer_has 'camera 0 id "dummy:rear" name "Dummy camera" provider "dummy"'
}

demo_camera() {
  chapter "Camera streams"
  local modules=$BUILD/frameflow/modules
  say "A camera application reaches cameras and video codecs through the platform's camera-stream \
loader, which opens the camera-stream modules of its module folder and hands out the camera manager \
and codec manager of the module of highest priority that has one. Two modules are built: \
libframeflow-dummy, a synthetic camera for devices without one, and libframeflow-gstreamer-codec, the \
video encoders and decoders of the installed GStreamer elements of primary rank. Installed, they go \
to the loader's folder; here frameflow-probe, the loader's stand-in's own tool, opens the build \
tree's folder and lists what each module offers (the dummy camera's 43 capture sizes are left out):"
  : >"$DEVICE_LOGS/frameflow.log"
  camera_run --hide '^    capability ' "$BUILD/platform/bin/frameflow-probe" "$modules"
  check "frameflow-probe read the folder without a refusal" test "$CAMERA_STATUS" = 0
  check "the codec module (priority 0) offers the H.264 encoder and decoder" camera_probed_codecs "$modules"
  check "the dummy module (priority -100) offers the camera \"dummy:rear\"" camera_probed_dummy "$modules"

  say "A recording and its playback: frameflow-roundtrip, a developer's tool, loads the same folder, \
opens the first camera and captures 640x480 pictures; on the camera's thread it hands each of the first \
60 to the H.264 encoder, then ends the stream (eos(), which drains what the encoder still holds). Each \
encoded frame goes to the H.264 decoder with its time, in the order the encoder gave them (decoding \
order: the pictures that others refer to come first), and the decoder is drained:"
  camera_run "$BUILD/frameflow/frameflow-roundtrip" "$modules"
  check "frameflow-roundtrip saw every picture come back" test "$CAMERA_STATUS" = 0
  local in encoded
  in=$(camera_field "in: " '\([0-9]* pictures [0-9x]*\),')
  encoded=$(camera_field "encoded: " '\([0-9]*\) frames,')
  check "60 pictures of 640x480 went in" test "$in" = "60 pictures 640x480"
  check "the encoder gave 60 frames for them" test "$encoded" = 60
  check "60 pictures of 640x480 came out of the decoder, in display order" \
    answer_has "out: 60 pictures 640x480, in display order"
  check "each picture out carries the capture time of a picture in" \
    answer_has "times: 60 of 60 pictures out carry the time of a picture in"
}
