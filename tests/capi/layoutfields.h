/* Every struct of the C interface with its fields, for comparing how a C and
 * a C++ compiler lay them out: S(type) for the struct's size, F(type, field)
 * for a field's offset. */
#define ZMT_CAPI_LAYOUT(S, F)                                                                    \
  S(ZMTRoomInfo) F(ZMTRoomInfo, roomId) F(ZMTRoomInfo, roomName) F(ZMTRoomInfo, appRoomId)      \
  F(ZMTRoomInfo, roomTopic) F(ZMTRoomInfo, ownerId) F(ZMTRoomInfo, hostId)                       \
  F(ZMTRoomInfo, hostPassword) F(ZMTRoomInfo, password) F(ZMTRoomInfo, startTime)                \
  F(ZMTRoomInfo, duration) F(ZMTRoomInfo, bandwidth) F(ZMTRoomInfo, maxAttendee)                 \
  F(ZMTRoomInfo, maxAudio) F(ZMTRoomInfo, maxVideo) F(ZMTRoomInfo, roomMode) F(ZMTRoomInfo, status) \
  S(ZMTUser) F(ZMTUser, userId) F(ZMTUser, userName) F(ZMTUser, userData) F(ZMTUser, status)    \
  S(ZMTMessage) F(ZMTMessage, timestamp) F(ZMTMessage, fromId) F(ZMTMessage, fromName)          \
  F(ZMTMessage, message)                                                                         \
  S(ZMTRoomStats) F(ZMTRoomStats, rtt) F(ZMTRoomStats, lossRate) F(ZMTRoomStats, jitter)        \
  F(ZMTRoomStats, bytesSent) F(ZMTRoomStats, bytesReceived) F(ZMTRoomStats, packetsSent)         \
  F(ZMTRoomStats, packetsReceived) F(ZMTRoomStats, packetsLost) F(ZMTRoomStats, publishCount)    \
  F(ZMTRoomStats, subscribeCount) F(ZMTRoomStats, localAddress) F(ZMTRoomStats, remoteAddress)   \
  F(ZMTRoomStats, transport)                                                                     \
  S(ZMTMediaStats) F(ZMTMediaStats, rtt) F(ZMTMediaStats, lossRate) F(ZMTMediaStats, jitter)    \
  F(ZMTMediaStats, bytesSent) F(ZMTMediaStats, bytesReceived) F(ZMTMediaStats, packetsSent)      \
  F(ZMTMediaStats, packetsReceived) F(ZMTMediaStats, packetsLost) F(ZMTMediaStats, mediaId)      \
  F(ZMTMediaStats, codecName) F(ZMTMediaStats, bitrate) F(ZMTMediaStats, frameRate)              \
  F(ZMTMediaStats, width) F(ZMTMediaStats, height) F(ZMTMediaStats, audioLevel)                  \
  S(ZMTDevice) F(ZMTDevice, id) F(ZMTDevice, name) F(ZMTDevice, status)                          \
  S(ZMTVideoDevice) F(ZMTVideoDevice, level) F(ZMTVideoDevice, description)                      \
  F(ZMTVideoDevice, deviceOptions) F(ZMTVideoDevice, publishOptions)                             \
  S(ZMTCamera) F(ZMTCamera, type) S(ZMTScreenWindow) F(ZMTScreenWindow, type)                    \
  S(ZMTCameraCapability) F(ZMTCameraCapability, maxFPS)                                          \
  S(ZMTEngineCallbacks) F(ZMTEngineCallbacks, onGetUsersCount)                                   \
  S(ZMTRoomCallbacks) F(ZMTRoomCallbacks, onConnectionStatus)                                    \
  S(ZMTUserManagerCallbacks) F(ZMTUserManagerCallbacks, onUserDataNotify)                        \
  S(ZMTChatCallbacks) F(ZMTChatCallbacks, onPrivateMessage)                                      \
  S(ZMTStreamOutCallbacks) F(ZMTStreamOutCallbacks, onAudioPacket)                               \
  S(ZMTRtspVideoCallbacks) F(ZMTRtspVideoCallbacks, onVideoCallbackYUV)                          \
  S(ZMTRtspAudioCallbacks) F(ZMTRtspAudioCallbacks, onAudioCallbackPCM)                         \
  S(ZMTVideoCallbacks) F(ZMTVideoCallbacks, onUnpublishLocalResult)                              \
  S(ZMTVideoDeviceCallbacks) F(ZMTVideoDeviceCallbacks, onCameraPlugout)                         \
  S(ZMTScreenCallbacks) F(ZMTScreenCallbacks, onUnpublishScreenResult)                          \
  S(ZMTAudioInfo) F(ZMTAudioInfo, count) F(ZMTAudioInfo, userIds) F(ZMTAudioInfo, levels)         \
  S(ZMTAudioCallbacks) F(ZMTAudioCallbacks, onUnsubscribeResult)                                 \
  S(ZMTAudioDeviceCallbacks) F(ZMTAudioDeviceCallbacks, onSpeakerVolumeChanged)                \
  S(ZMTImporterCallbacks) F(ZMTImporterCallbacks, onError)
