#!/usr/bin/python3
"""A real RTSP camera for the camera client's tests: GStreamer's RTSP server
serving MPEG-4 part 2 video over RTP/UDP on the address given.

GStreamer's server binds its RTP sockets to every address, so the kernel
chooses the source address of each datagram (127.0.0.1 on loopback), whatever
address the camera was dialled at.

The video is a clip the script first encodes with GStreamer's MPEG-4 encoder
(or ffmpeg's, see --b-pictures; a moving test pattern, a key frame every
second) and then serves from the file, each client from its start, paced at
its frame rate as a camera sends.
The description carries what the camera client reads from a camera's SDP
("framerate:" and "x-dimensions:") besides the MPEG-4 configuration.

  gstcamera.py --address 127.0.0.61 --clip FILE [--port 554]
               [--mount /pelmora/1] [--width 352] [--height 288] [--fps 25]
               [--frames 75] [--session-timeout SECONDS] [--dump PREFIX]
               [--log FILE] [--b-pictures N] [--bare] [--sound-first]

--b-pictures N has ffmpeg encode the clip with up to N B-pictures between
reference pictures.
--bare leaves "framerate:" and "x-dimensions:" out of the description.
--sound-first serves AAC sound beside the video, described before it (the
first media of the description, as servers whose source has sound list it).

--session-timeout SECONDS announces that time-out in the Session header and
enforces it: a session that no request names for that long (no grace added)
is removed, and its video stops.

--dump PREFIX writes what the payloader of the n-th media sends (n from 1)
to PREFIX.n: one record per RTP packet, a byte that is 1 when the marker bit
is set, the payload length as 4 bytes little-endian, then the payload.
--log FILE appends one line per RTSP request: the method and the URL.

Prints "ready" on stdout once it listens. Exits 3 with "unavailable: ..." on
stderr when GStreamer, its RTSP server or an element it needs is missing;
ends cleanly on SIGTERM or SIGINT.
"""
import argparse
import signal
import struct
import subprocess
import sys
import time


def unavailable(what):
    sys.stderr.write("unavailable: %s\n" % what)
    sys.exit(3)


try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtspServer
except (ImportError, ValueError) as e:
    unavailable("GStreamer's Python bindings or RTSP server: %s" % e)


def rtp_payload(data):
    """The marker bit and the payload of one RTP packet, or None."""
    if len(data) < 12 or data[0] >> 6 != 2:
        return None
    offset = 12 + 4 * (data[0] & 0x0F)
    if data[0] & 0x10:
        if len(data) < offset + 4:
            return None
        offset += 4 + 4 * struct.unpack_from(">H", data, offset + 2)[0]
    end = len(data)
    if data[0] & 0x20:
        end -= data[-1]
    if offset > end:
        return None
    return bool(data[1] & 0x80), data[offset:end]


class Camera:
    def __init__(self, args):
        self.args = args
        self.media_count = 0
        self.dumps = []
        self.log = open(args.log, "a") if args.log else None

    def log_request(self, method, ctx):
        if not self.log:
            return
        url = ctx.uri.get_request_uri() if ctx and ctx.uri else ""
        self.log.write("%s %s\n" % (method, url))
        self.log.flush()

    def on_client(self, server, client):
        for method in ("describe", "setup", "play", "teardown", "options", "get-parameter"):
            name = method.upper().replace("-", "_")
            client.connect(method + "-request", lambda c, ctx, m=name: self.log_request(m, ctx))
        if self.args.session_timeout:
            client.connect("new-session", self.on_session)

    def on_session(self, client, session):
        session.set_timeout(self.args.session_timeout)
        session.set_property("extra-timeout", 0)

    def pace(self, pad):
        """Holds each frame until its time at the frame rate, as a camera sends
        them. (The encoder's time stamps cannot be synchronised on: this
        GStreamer's MPEG-4 encoder leaves them undefined.)"""
        period = 1.0 / self.args.fps
        state = {"start": None, "n": 0}

        def probe(pad, info):
            now = time.monotonic()
            if state["start"] is None:
                state["start"] = now
            due = state["start"] + state["n"] * period
            state["n"] += 1
            if due > now:
                time.sleep(due - now)
            return Gst.PadProbeReturn.OK

        pad.add_probe(Gst.PadProbeType.BUFFER, probe)

    def on_media(self, factory, media):
        self.media_count += 1
        pay = media.get_element().get_by_name("mp4vpay")
        self.pace(pay.get_static_pad("sink"))
        if not self.args.dump:
            return
        out = open("%s.%d" % (self.args.dump, self.media_count), "wb")
        self.dumps.append(out)

        def write(buf):
            ok, info = buf.map(Gst.MapFlags.READ)
            if not ok:
                return
            try:
                got = rtp_payload(bytes(info.data))
            finally:
                buf.unmap(info)
            if got is not None:
                marker, payload = got
                out.write(struct.pack("<BI", 1 if marker else 0, len(payload)))
                out.write(payload)
                out.flush()

        def probe(pad, info):
            if info.type & Gst.PadProbeType.BUFFER_LIST:
                blist = info.get_buffer_list()
                for i in range(blist.length()):
                    write(blist.get(i))
            else:
                write(info.get_buffer())
            return Gst.PadProbeReturn.OK

        pay.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, probe)

    def close(self):
        for f in self.dumps:
            f.close()
        if self.log:
            self.log.close()


def encode_clip(args):
    """The clip the camera serves; False when it cannot be made. With
    B-pictures ffmpeg encodes it: GStreamer's MPEG-4 encoder leaves the
    pictures' times undefined, and B-pictures are told by their times."""
    if args.b_pictures:
        command = [
            "ffmpeg", "-v", "error", "-y", "-f", "lavfi",
            "-i", "testsrc=size={w}x{h}:rate={f}".format(w=args.width, h=args.height, f=args.fps),
            "-frames:v", str(args.frames), "-c:v", "mpeg4", "-b:v", "1M", "-g", str(args.fps),
            "-bf", str(args.b_pictures), "-f", "matroska", args.clip,
        ]
        try:
            done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as e:
            unavailable("ffmpeg: %s" % e)
        if done.returncode != 0:
            sys.stderr.write("cannot encode the clip: %s\n" % done.stderr.decode(errors="replace"))
            return False
        return True
    pipeline = Gst.parse_launch(
        "videotestsrc num-buffers={n} pattern=smpte horizontal-speed=4 "
        "! video/x-raw,format=I420,width={w},height={h},framerate={f}/1 "
        "! avenc_mpeg4 bitrate=1000000 gop-size={f} max-bframes={b} ! matroskamux "
        "! filesink location={clip}".format(
            n=args.frames, w=args.width, h=args.height, f=args.fps, b=args.b_pictures, clip=args.clip
        )
    )
    pipeline.set_state(Gst.State.PLAYING)
    msg = pipeline.get_bus().timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if msg is None or msg.type != Gst.MessageType.EOS:
        sys.stderr.write("cannot encode the clip: %s\n" % (msg.parse_error()[0].message if msg else "time-out"))
        return False
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address", required=True)
    p.add_argument("--clip", required=True)
    p.add_argument("--port", type=int, default=554)
    p.add_argument("--mount", default="/pelmora/1")
    p.add_argument("--width", type=int, default=352)
    p.add_argument("--height", type=int, default=288)
    p.add_argument("--fps", type=int, default=25)
    p.add_argument("--frames", type=int, default=75)
    p.add_argument("--session-timeout", type=int, default=0)
    p.add_argument("--dump")
    p.add_argument("--log")
    p.add_argument("--b-pictures", type=int, default=0)
    p.add_argument("--bare", action="store_true")
    p.add_argument("--sound-first", action="store_true")
    args = p.parse_args()

    Gst.init(None)
    elements = ("videotestsrc", "avenc_mpeg4", "matroskamux", "filesink", "filesrc", "matroskademux", "rtpmp4vpay",
                "capsfilter", "udpsink")
    if args.sound_first:
        elements += ("audiotestsrc", "audioconvert", "avenc_aac", "rtpmp4gpay")
    for element in elements:
        if Gst.ElementFactory.find(element) is None:
            unavailable("GStreamer element %s" % element)
    if not encode_clip(args):
        return 1

    camera = Camera(args)
    # The payloader's caps carry the camera's own description lines: caps
    # fields "a-NAME" and "x-NAME" become SDP attributes. The capsfilter is
    # the stream's end the server takes (pay0).
    lines = "" if args.bare else ',a-framerate=(string){f},x-dimensions=(string)\\"{w},{h}\\"'
    # The server describes its streams in the order of their payloaders'
    # names: with sound, the sound's is pay0.
    video = "pay1" if args.sound_first else "pay0"
    sound = (
        "audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac "
        "! rtpmp4gpay name=pay0 pt=97 "
        if args.sound_first
        else ""
    )
    launch = (
        "( {sound}filesrc location={clip} ! matroskademux ! rtpmp4vpay name=mp4vpay pt=96 config-interval=-1 "
        '! capsfilter name={video} caps="application/x-rtp' + lines + '" )'
    ).format(sound=sound, clip=args.clip, w=args.width, h=args.height, f=args.fps, video=video)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.connect("media-configure", camera.on_media)

    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))
    server.get_mount_points().add_factory(args.mount, factory)
    server.connect("client-connected", camera.on_client)
    loop = GLib.MainLoop()
    if server.attach(None) == 0:
        sys.stderr.write("cannot listen on %s:%d\n" % (args.address, args.port))
        return 1
    if args.session_timeout:
        # The pool removes expired sessions only when asked to.
        pool = server.get_session_pool()
        GLib.timeout_add(200, lambda: pool.cleanup() >= 0)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    try:
        loop.run()
    finally:
        camera.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
