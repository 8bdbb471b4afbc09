#!/usr/bin/python3
"""RTSP test server on 127.0.0.1 over GStreamer's RTSP server.

  /test  a moving test picture (videotestsrc) as H.264 and a 440 Hz tone as Opus
  /auth  the same behind basic authentication (--user, --password)

Prints "PORT <n>" once it listens, then serves until killed.

--registry FILE keeps GStreamer's plugin registry in FILE instead of the
user's cache. With --prepare it only brings that registry up to date and
checks that every element the launch lines use is there, then exits: a test
run does this once before the first server starts, so that no server start
pays for the scan of every plugin (tens of seconds on a loaded machine with
an empty cache).
"""
import argparse
import os
import sys


def registry_from_argv():
    """GST_REGISTRY must be set before GStreamer is loaded."""
    for i, arg in enumerate(sys.argv[:-1]):
        if arg == "--registry":
            os.environ["GST_REGISTRY"] = sys.argv[i + 1]


registry_from_argv()

import gi  # noqa: E402

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

# Every element the launch lines name.
ELEMENTS = ("videotestsrc", "x264enc", "rtph264pay", "audiotestsrc", "audioconvert", "audioresample",
            "opusenc", "rtpopuspay", "mulawenc", "rtppcmupay")


def prepare():
    """Brings the registry up to date; 0 when every element is there."""
    Gst.init(None)
    missing = [name for name in ELEMENTS if Gst.ElementFactory.find(name) is None]
    if missing:
        print("GStreamer elements missing: " + " ".join(missing), file=sys.stderr)
        return 1
    print("registry %s: %d plugins" % (os.environ.get("GST_REGISTRY", "(default)"),
                                      len(Gst.Registry.get().get_plugin_list())))
    return 0


def launch_line(width, height, fps, audio):
    video = (
        "videotestsrc is-live=true ! video/x-raw,width={w},height={h},framerate={f}/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max={f} "
        "! rtph264pay name=pay0 pt=96"
    ).format(w=width, h=height, f=fps)
    if audio == "opus":
        sound = (
            "audiotestsrc is-live=true freq=440 ! audioconvert ! audioresample "
            "! opusenc ! rtpopuspay name=pay1 pt=97"
        )
    else:
        sound = (
            "audiotestsrc is-live=true freq=440 ! audioconvert ! audioresample "
            "! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0"
        )
    return "( " + video + " " + sound + " )"


def factory(line, roles):
    """roles: {role: may construct}; every role listed may ask for the media."""
    f = GstRtspServer.RTSPMediaFactory()
    f.set_launch(line)
    f.set_shared(True)
    perms = GstRtspServer.RTSPPermissions()
    for role, construct in roles.items():
        perms.add_role_from_structure(
            Gst.Structure.new_from_string(
                "%s, media.factory.access=(boolean)true, media.factory.construct=(boolean)%s"
                % (role, "true" if construct else "false")
            )
        )
    f.set_permissions(perms)
    return f


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--width", type=int, default=640)
    ap.add_argument("--height", type=int, default=360)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--audio", choices=["opus", "pcmu"], default="opus")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--registry", help="the plugin registry file (read before GStreamer loads)")
    ap.add_argument("--prepare", action="store_true", help="update the registry, check the elements and exit")
    args = ap.parse_args()
    if args.prepare:
        return prepare()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")

    # Anonymous clients get the "anonymous" role. /test serves it; /auth
    # answers it 401 with a challenge, so the client sends the user's password.
    auth = GstRtspServer.RTSPAuth()
    anonymous = GstRtspServer.RTSPToken()
    anonymous.set_string("media.factory.role", "anonymous")
    auth.set_default_token(anonymous)
    user = GstRtspServer.RTSPToken()
    user.set_string("media.factory.role", "user")
    auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), user)
    server.set_auth(auth)

    line = launch_line(args.width, args.height, args.fps, args.audio)
    # The pipeline built once and dropped before the port is printed: its
    # plugins are loaded then, not while a client's first request waits on a
    # loaded machine (the SDK gives an RTSP open 5 s).
    Gst.parse_launch(line.strip("() ")).set_state(Gst.State.NULL)
    mounts = server.get_mount_points()
    mounts.add_factory("/test", factory(line, {"anonymous": True, "user": True}))
    mounts.add_factory("/auth", factory(line, {"anonymous": False, "user": True}))

    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr)
        return 1
    print("PORT %d" % server.get_bound_port(), flush=True)

    loop = GLib.MainLoop()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
