#pragma once
// AIQOR: client of the video-analytics cameras. Log in to a camera, receive its
// alarm notifications, take its live MPEG-4 video, steer pan, tilt, zoom,
// presets and tracking, reset it and show its web setup page.
//
// Records that cross this interface are little-endian with the layouts given
// by the static_asserts below. Records handed to callbacks are valid only
// during the call.
#include <cstddef>
#include <cstdint>

#if defined(AIQOR_BUILDING)
#define AIQOR_API extern "C" __attribute__((visibility("default")))
#else
#define AIQOR_API extern "C"
#endif

// The callbacks keep the shape of the original calling convention; on Linux
// there is only one.
#define AIQOR_CALLBACK

// Head of one live stream (84 bytes).
struct STREAM_HEAD {
  int32_t width;         // 3250 until the camera describes the stream
  int32_t height;        // 2880 until then
  int32_t framerate;     // 250 until then
  uint8_t config[60];    // MPEG-4 decoder configuration bytes, unused bytes 0
  int32_t configLength;  // always 58, whatever the number of configuration bytes
  uint8_t reserved[8];
};
static_assert(sizeof(STREAM_HEAD) == 84);
static_assert(offsetof(STREAM_HEAD, config) == 12);
static_assert(offsetof(STREAM_HEAD, configLength) == 72);

// One timed frame record: these 12 bytes, then `length` frame bytes.
struct STREAM_FRAME {
  uint32_t length;
  uint32_t seconds;       // arrival time, seconds since 1970-01-01 UTC
  uint32_t microseconds;  // milliseconds of that clock reading times 1000
  // uint8_t frame[length] follows
};
static_assert(sizeof(STREAM_FRAME) == 12);

// One parsed notification (112 bytes). Missing integer keys give -1, missing
// floating-point keys -1.0.
struct ALARM_INFO {
  char host[16];  // device address, always terminated
  int32_t object_id;
  int32_t rule;  // first character of "rule_name" as a digit; 0 when missing
  int32_t rule_id;
  int32_t reserved1;
  double rel_center_x;
  double rel_center_y;
  double rel_dimension_x;
  double rel_dimension_y;
  double rel_velocity_x;
  double rel_velocity_y;
  int32_t preset_id;
  int32_t reserved2;
  double direction;
  double time_in_rule;
  double range;
};
static_assert(sizeof(ALARM_INFO) == 112);
static_assert(offsetof(ALARM_INFO, rel_center_x) == 32);
static_assert(offsetof(ALARM_INFO, preset_id) == 80);
static_assert(offsetof(ALARM_INFO, direction) == 88);
static_assert(offsetof(ALARM_INFO, range) == 104);

// Event codes of MSGCallBack.
enum NOTIFY_CODE {
  NOTIFY_KEEPALIVE = 0,
  NOTIFY_INTRUSION_DETECTION = 1,
  NOTIFY_INTRUSION_UPDATE = 2,
  NOTIFY_STOPPED_VEHICLE_DETECTION = 3,
  NOTIFY_UNATTENDED_OBJECT_DETECTION = 4,
  NOTIFY_REMOVED_OBJECT_DETECTION = 5,
  NOTIFY_CAMERA_SHIFT_DETECTION = 6,
  NOTIFY_ALERT_DISPLAY_OFF = 7,
  NOTIFY_ARM = 8,
  NOTIFY_DISARM = 9,
  NOTIFY_ALL_DETECTIONS_CLEARED = 10,
  NOTIFY_LOSS_VIDEO_SIGNAL = 11,
  NOTIFY_BAD_VIDEO_SIGNAL = 12,
  NOTIFY_LOW_VIDEO_SIGNAL = 13,
  NOTIFY_GOOD_VIDEO_SIGNAL = 14,
  NOTIFY_DRY_CONTACT_ENABLE_CHANGE = 15,
  NOTIFY_DRY_CONTACT_ARM_CHANGE = 16,
  NOTIFY_DRY_CONTACT_STATUS_CHANGE = 17,
  NOTIFY_DRY_CONTACT_ALARM_STATE_CHANGE = 18,
  NOTIFY_RELAY_ENABLE_CHANGE = 19,
  NOTIFY_RELAY_STATUS_CHANGE = 20,
  NOTIFY_TRACKING_STARTED = 21,
  NOTIFY_TRIPWIRE_DETECTION = 22,
  NOTIFY_FENCE_DETECTION = 23,
  NOTIFY_LOITERING_DETECTION = 24,
  NOTIFY_PTZ_LOST_TRACK = 25,
  NOTIFY_PTZ_SYNC_ITPTZ = 26,
  NOTIFY_DEVICE_ONLINE = 27,
  NOTIFY_DEVICE_OFFLINE = 28,
};

// Events of one device, on its notification thread. For 27 and 28: nCh 0,
// pInfo null, nInfoLen 0. Never called after AIQOR_DisConnect has returned.
typedef void(AIQOR_CALLBACK* MSGCallBack)(int nCode, int nID, int nCh, const ALARM_INFO* pInfo, int nInfoLen,
                                          int Context);
// Frames of one live session, on its receive thread, under the session's lock:
// a callback must not open or close streams of its own address and channel,
// nor call AIQOR_UnInit. Never called after AIQOR_CloseStream of the
// subscriber, or AIQOR_DisConnect of the device it was opened through, has
// returned (from the callback itself, only the call in progress remains).
typedef void(AIQOR_CALLBACK* RealDataCallBack)(int nStreamID, int nID, int nCh, const STREAM_FRAME* pFrame,
                                               int nFrameLen, unsigned seconds, unsigned microseconds, int Context);

AIQOR_API void AIQOR_Init();
AIQOR_API void AIQOR_UnInit();
// nID 1..999; -1 login failed; -3 no free id.
AIQOR_API int AIQOR_Connect(const char* sIp, int nPort, const char* user, const char* password, MSGCallBack cb,
                            int Context);
// 0 removed; -1 unknown nID. Ends the device's streams too: its subscribers
// are removed, and a session left without subscribers is torn down. No
// callback of the device's (event or frame) runs after it has returned; an
// open of the device still in progress fails.
AIQOR_API int AIQOR_DisConnect(int nID);
// 1 issued; -1 unknown nID; -2 not built.
AIQOR_API int AIQOR_StartAlarmChan(int nID, int nCh, int bArm, int reserved);
// 1 issued (also for an unknown nID); 0 not built.
AIQOR_API int AIQOR_SetAlarmWave(int nID, int bEnable, int nTimeBetweenUpdates, int nCh);
// nStreamID >= 1; -1 unknown nID or no free subscriber; -2 device offline;
// -3 no session; -4 session did not start; -5 too many opens in progress.
AIQOR_API int AIQOR_OpenStream(int nID, int nCh, RealDataCallBack cb, int Context);
// 1 session found (subscriber removed; 0 removes all); 0 otherwise.
AIQOR_API int AIQOR_CloseStream(int nID, int nCh, int nStreamID);
// 1 head copied; 0 no started session; -1 unknown nID.
AIQOR_API int AIQOR_GetHeadStream(int nID, int nCh, STREAM_HEAD* pHead);
AIQOR_API void AIQOR_Setup(int nID);
AIQOR_API void AIQOR_PTZ_move(int nID, int nCh, int nType, float fSpeed, int nPreset);
AIQOR_API void AIQOR_PTZ_Set_manual_tracking(int nID, int nCh, int bEnable);
AIQOR_API void AIQOR_PTZ_Start_Track(int nID, int nCh, float fX, float fY);
AIQOR_API void AIQOR_PTZ_Stop_Track(int nID, int nCh);
AIQOR_API void AIQOR_Reset(int nID);
AIQOR_API int* AIQOR_GetLastError(int* pError);
