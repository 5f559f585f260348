// The pieces both WASAPI backends use: endpoints by name, our stream format,
// the clock readings' time and the error texts.
#include "platform/win32/wasapi.h"

#include <initguid.h>  // the property key below is defined here, not in a library

#include <functiondiscoverykeys_devpkey.h>

#include <cstdio>

// S_FALSE means COM was already initialized on this thread in the same mode; it still adds a
// reference, so it counts as owned just like S_OK. A failure, such as the thread already being in
// a single-threaded apartment, added none and must not be undone.
ComScope::ComScope()
{
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    owned = result == S_OK || result == S_FALSE;
}

// Runs on the thread that made the scope, after its COM pointers are released: run_output declares
// its scope first, so close_stream comes before this.
ComScope::~ComScope()
{
    if (owned) CoUninitialize();
}

std::string utf8_text(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion, 1 the terminator alone. The length of -1 makes the count include
    // the terminator, so "é" gives 3 and a string of 2 bytes.
    if (bytes <= 1) return std::string();
    std::string out((size_t)bytes - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    return out;
}

// The code is printed even when it has no wording here: a removed device gives "0x88890004 (the
// device went away)", an unlisted failure just the hex number.
std::string audio_error_text(HRESULT result)
{
    const char* what = nullptr;
    switch ((unsigned long)result) {
    case (unsigned long)AUDCLNT_E_DEVICE_INVALIDATED: what = "the device went away"; break;
    case (unsigned long)AUDCLNT_E_UNSUPPORTED_FORMAT: what = "the format is not supported"; break;
    case (unsigned long)AUDCLNT_E_WRONG_ENDPOINT_TYPE: what = "not possible on this endpoint"; break;
    case (unsigned long)AUDCLNT_E_DEVICE_IN_USE: what = "the device is in use"; break;
    case (unsigned long)AUDCLNT_E_SERVICE_NOT_RUNNING: what = "the audio service is not running"; break;
    case (unsigned long)E_NOTFOUND: what = "no such device"; break;
    default: break;
    }
    char text[96];
    snprintf(text, sizeof text, "0x%08lx%s%s%s", (unsigned long)result, what ? " (" : "", what ? what : "",
             what ? ")" : "");
    return text;
}

// Needs COM initialized on the calling thread. The caller releases the result; why is written only
// on failure.
IMMDeviceEnumerator* audio_enumerator(std::string& why)
{
    IMMDeviceEnumerator* enumerator = nullptr;
    const HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                            __uuidof(IMMDeviceEnumerator), (void**)&enumerator);
    if (FAILED(result)) {
        why = "the system's audio devices cannot be reached: " + audio_error_text(result);
        return nullptr;
    }
    return enumerator;
}

// The id of the default endpoint of a direction, empty when there is none.
static std::wstring default_id(IMMDeviceEnumerator* enumerator, EDataFlow flow)
{
    IMMDevice* device = nullptr;
    std::wstring id;
    if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device))) {
        LPWSTR text = nullptr;
        if (SUCCEEDED(device->GetId(&text)) && text) {
            id = text;
            CoTaskMemFree(text);
        }
    }
    release_com(device);
    return id;
}

// An empty list means either no active endpoint or a failed enumeration; the caller cannot tell
// which.
std::vector<AudioEndpoint> audio_endpoints(IMMDeviceEnumerator* enumerator, EDataFlow flow)
{
    std::vector<AudioEndpoint> endpoints;
    IMMDeviceCollection* all = nullptr;
    if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &all))) return endpoints;
    const std::wstring default_endpoint = default_id(enumerator, flow);
    UINT count = 0;
    // Should this fail, count stays 0 and the list comes back empty.
    all->GetCount(&count);
    for (UINT i = 0; i < count; i++) {
        IMMDevice* device = nullptr;
        if (FAILED(all->Item(i, &device))) continue;
        AudioEndpoint e;
        e.render = flow == eRender;
        LPWSTR id = nullptr;
        if (SUCCEEDED(device->GetId(&id)) && id) {
            e.id = id;
            CoTaskMemFree(id);
        }
        IPropertyStore* properties = nullptr;
        if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &properties))) {
            PROPVARIANT name;
            PropVariantInit(&name);
            // pwszVal is one member of a union, so the type is checked before it is read.
            if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR)
                e.name = utf8_text(name.pwszVal);
            PropVariantClear(&name);
        }
        release_com(properties);
        release_com(device);
        if (e.name.empty()) e.name = utf8_text(e.id.c_str());
        // Without the check for an empty id, an endpoint whose id could not be read would match a
        // missing default.
        e.is_default = !e.id.empty() && e.id == default_endpoint;
        endpoints.push_back(e);
    }
    release_com(all);
    return endpoints;
}

IMMDevice* audio_device(IMMDeviceEnumerator* enumerator, const std::wstring& id)
{
    IMMDevice* device = nullptr;
    if (FAILED(enumerator->GetDevice(id.c_str(), &device))) return nullptr;
    return device;
}

// Returns an initialized client that is not yet started, for the caller to start and release. On
// null, result holds the failure of the last attempt. The device stays the caller's.
IAudioClient* open_audio_client(IMMDevice* device, DWORD flags, REFERENCE_TIME buffer, HRESULT& result)
{
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = SOUND_MIX_RATE;
    format.wBitsPerSample = 16;
    format.nBlockAlign = WASAPI_FRAME_BYTES;
    format.nAvgBytesPerSec = SOUND_MIX_RATE * WASAPI_FRAME_BYTES;
    // The system's own conversion first (the device mostly runs at 48 kHz in
    // 32-bit float); a system without it takes our format only where the
    // device runs in it.
    const DWORD conversions[] = {AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY, 0};
    for (DWORD conversion : conversions) {
        IAudioClient* client = nullptr;
        result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, (void**)&client);
        if (FAILED(result)) return nullptr;
        // The buffer length is in 100 ns units, so 1000000 asks for 100 ms. The period after it
        // must be 0 in shared mode.
        result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags | conversion, buffer, 0, &format, nullptr);
        if (SUCCEEDED(result)) return client;
        release_com(client);
        // With the device gone, trying without conversion could not succeed either.
        if (result == AUDCLNT_E_DEVICE_INVALIDATED) return nullptr;
    }
    return nullptr;
}

// Puts the audio clock's times on the scale of sound_ticks, so read_clock can compare the two.
// With a counter of 3,000,000 ticks a second, 10,000,000 units (one second) become 3,000,000
// ticks.
double audio_time_ticks(uint64_t hundred_ns)
{
    return (double)hundred_ns * ((double)performance_frequency() / 1e7);
}
