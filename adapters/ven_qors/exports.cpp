// The factory functions of Ven_QORS.
#include "adapters/ven_qors/ven_qors.h"
#include "platform/base/export.h"

// Fails when the pointer or the array it points to is null; otherwise writes the one vendor id at
// index 0.
VYX_EXTERN_C BOOL GetVendorIDs(int32_t** ppIDs) {
  if (!ppIDs || !*ppIDs) return FALSE;
  (*ppIDs)[0] = QV_ID_QORS;
  return TRUE;
}

// Each factory returns null unless desc is present and names this vendor; otherwise it returns a
// new adapter object.
VYX_EXTERN_C CQVVideoDevice* CreateVideoDevice(const CQVVideoDeviceDesc* desc) {
  if (!desc || desc->m_nVendorID != QV_ID_QORS) return nullptr;
  return new CQVQORSVideoDevice(*desc);
}

VYX_EXTERN_C CQVVideoLiveStream* CreateVideoLiveStream(const CQVVideoDeviceDesc* desc, int channel,
                                                       CQVVideoPipeline* pipeline, int nParam, int nParam2) {
  if (!desc || desc->m_nVendorID != QV_ID_QORS) return nullptr;
  return new CQVQORSVideoLiveStream(*desc, channel, pipeline, nParam, nParam2);
}

VYX_EXTERN_C CQVVideoPTZ* CreateVideoPTZ(const CQVVideoDeviceDesc* desc, int channel) {
  if (!desc || desc->m_nVendorID != QV_ID_QORS) return nullptr;
  return new CQVQORSVideoPTZ(*desc, channel);
}
