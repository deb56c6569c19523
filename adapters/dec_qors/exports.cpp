// The factory functions of Dec_QORS.
#include "adapters/dec_qors/dec_qors.h"
#include "platform/base/export.h"

VYX_EXTERN_C BOOL GetDecoderIDs(int32_t** ppIDs) {
  // The caller provides the array; one ID is written into its first slot.
  if (!ppIDs || !*ppIDs) return FALSE;
  (*ppIDs)[0] = QV_ID_QORS;
  return TRUE;
}

// Each factory returns nullptr for any other decoder ID or missing argument, and otherwise hands
// the caller a new object made with new.
VYX_EXTERN_C CQVVideoDecoder* CreateVideoDecoder(int32_t nDecoderID, const CQVVideoDecoderDesc* desc) {
  if (nDecoderID != QV_ID_QORS || !desc) return nullptr;
  return new CQVQORSVideoDecoder(*desc);
}

VYX_EXTERN_C CQVVideoWriter* CreateVideoWriter(int32_t nDecoderID, const char* path) {
  if (nDecoderID != QV_ID_QORS || !path) return nullptr;
  return new CQVQORSVideoWriter(path);
}

VYX_EXTERN_C CQVVideoRecordStream* CreateVideoRecordStream(const CQVVideoDeviceDesc* desc, const CQVVideoRecord* record,
                                                           CQVVideoPipeline* pipeline) {
  if (!desc || !record || record->m_nDecoderID != QV_ID_QORS) return nullptr;
  return new CQVQORSVideoRecordStream(*desc, *record, pipeline);
}
