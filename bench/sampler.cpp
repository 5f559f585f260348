// Where a process's processor time goes, sampled by the kernel: one perf
// event per thread on that thread's own clock (its running time, user space
// only), its samples left in a ring buffer and classified by shared object
// afterwards.
//
// Signals cannot do this: a process-wide ITIMER_PROF is delivered to the main
// thread even while it sleeps in glFinish, and Mesa's rasteriser threads
// block every signal, so a per-thread timer's signal never reaches them.
#include "bench/sampler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>  // atoi
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// Ring buffer per thread: 256 pages (1 MB) holds about 20,000 samples, two
// seconds of one thread's running time at 10,000 samples per second. Samples
// that do not fit are lost, and the shares are of those kept.
static const size_t RING_PAGES = 256;

struct ThreadRing {
    int fd = -1;
    void* map = nullptr;  // the control page and the ring after it
    size_t map_bytes = 0;
};

static std::vector<ThreadRing> rings;  // written by sampler_start and sampler_stop
static bool warned = false;            // written by sampler_start

void sampler_start(int hz)
{
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_TASK_CLOCK;  // nanoseconds the thread runs
    attr.sample_period = 1000000000ull / (uint64_t)(hz > 0 ? hz : 1000);
    // The stack's top word: inside a leaf such as memcpy, which pushes
    // nothing, it is the return address into the caller.
    attr.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_STACK_USER;
    attr.sample_stack_user = 8;
    attr.disabled = 1;
    attr.exclude_kernel = 1;  // allowed to unprivileged users at perf_event_paranoid 2
    attr.exclude_hv = 1;
    const long page = sysconf(_SC_PAGESIZE);
    // Threads started after this call are not sampled; the driver's are made
    // with the GL context, long before.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = (pid_t)atoi(entry->d_name);
        if (tid <= 0) continue;
        ThreadRing ring;
        ring.fd = (int)syscall(SYS_perf_event_open, &attr, tid, -1, -1, 0);
        if (ring.fd < 0) {
            if (!warned) perror("sampler: perf_event_open (is kernel.perf_event_paranoid above 2?)");
            warned = true;
            continue;
        }
        ring.map_bytes = (RING_PAGES + 1) * (size_t)page;
        ring.map = mmap(nullptr, ring.map_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, ring.fd, 0);
        if (ring.map == MAP_FAILED) {
            close(ring.fd);
            continue;
        }
        rings.push_back(ring);
    }
    closedir(tasks);
    for (const ThreadRing& ring : rings) ioctl(ring.fd, PERF_EVENT_IOC_ENABLE, 0);
}

static bool contains(const char* text, const char* part)
{
    return text && strstr(text, part) != nullptr;
}

enum Side { OWN, DRIVER, LIBC_LEAF, OTHER };

static Side side_of(uint64_t pc, const void* own_base)
{
    Dl_info info{};
    // Anonymous executable memory here is llvmpipe's generated shader code.
    if (dladdr((void*)pc, &info) == 0 || !info.dli_fname) return DRIVER;
    if (info.dli_fbase == own_base || contains(info.dli_fname, "libm.so")) return OWN;
    const char* const driver_parts[] = {"libGL",   "libOpenGL", "libEGL", "dri.so",
                                        "gallium", "libLLVM",   "glapi",  "libGLU"};
    for (const char* part : driver_parts)
        if (contains(info.dli_fname, part)) return DRIVER;
    // Only the copies and fills are leaves whose top stack word is the return
    // address; anything else in the C library is the library's own.
    if (contains(info.dli_fname, "libc.so") &&
        (contains(info.dli_sname, "memmove") || contains(info.dli_sname, "memcpy") ||
         contains(info.dli_sname, "memset")))
        return LIBC_LEAF;
    return OTHER;
}

// Copies n bytes at ring offset `at` (wrapping) into out.
static void ring_read(const uint8_t* data, size_t size, uint64_t at, void* out, size_t n)
{
    for (size_t i = 0; i < n; i++) ((uint8_t*)out)[i] = data[(at + i) % size];
}

SampleShares sampler_stop()
{
    SampleShares shares;
    Dl_info self{};
    dladdr((void*)&sampler_start, &self);
    const long page = sysconf(_SC_PAGESIZE);
    for (const ThreadRing& ring : rings) {
        ioctl(ring.fd, PERF_EVENT_IOC_DISABLE, 0);
        const perf_event_mmap_page* control = (const perf_event_mmap_page*)ring.map;
        const uint64_t head = __atomic_load_n(&control->data_head, __ATOMIC_ACQUIRE);
        const uint8_t* data = (const uint8_t*)ring.map + page;
        const size_t size = RING_PAGES * (size_t)page;
        for (uint64_t at = control->data_tail; at + sizeof(perf_event_header) <= head;) {
            perf_event_header header{};
            ring_read(data, size, at, &header, sizeof header);
            if (header.size < sizeof header) break;
            if (header.type == PERF_RECORD_SAMPLE) {
                // ip, pid and tid, the stack dump's size, then its bytes.
                struct {
                    uint64_t ip;
                    uint32_t pid, tid;
                    uint64_t stack_bytes;
                    uint64_t top;
                } sample{};
                ring_read(data, size, at + sizeof header, &sample,
                          std::min((size_t)header.size - sizeof header, sizeof sample));
                shares.total++;
                Side side = side_of(sample.ip, self.dli_fbase);
                // The C library's copies and fills work for whoever called them.
                if (side == LIBC_LEAF) side = sample.stack_bytes >= 8 ? side_of(sample.top, self.dli_fbase) : OTHER;
                if (side == OWN)
                    shares.own++;
                else if (side == DRIVER)
                    shares.driver++;
                else
                    shares.other++;
            }
            at += header.size;
        }
        munmap(ring.map, ring.map_bytes);
        close(ring.fd);
    }
    rings.clear();
    return shares;
}
