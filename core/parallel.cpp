// A small fixed pool of worker threads serving one loop at a time. The calling thread takes chunks too,
// so a pool of N threads is N-1 workers plus the caller.
#include "parallel.hpp"

#include "cancel.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

constexpr std::size_t kMaxThreads = 65535;

// A positive decimal number (an optional leading '+', as the usual integer parsers accept), 0, or nothing.
std::optional<std::size_t> parse_count(const char* s) {
    if (s == nullptr) return std::nullopt;
    if (*s == '+') ++s;
    if (*s == '\0') return std::nullopt;
    std::size_t v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, std::size_t{10}, &v) || __builtin_add_overflow(v, std::size_t(*s - '0'), &v))
            return std::nullopt;
    }
    return v;
}

// CPU quota of the control group (v2 cpu.max, or v1 cfs quota/period), the smallest along the hierarchy.
std::optional<std::size_t> cgroup_quota() {
    std::ifstream f("/proc/self/cgroup");
    std::string line;
    std::optional<std::size_t> best;
    auto consider = [&](double quota, double period) {
        if (quota > 0 && period > 0) {
            auto q = static_cast<std::size_t>(quota / period);
            q = std::max<std::size_t>(q, 1);
            if (!best || q < *best) best = q;
        }
    };
    while (std::getline(f, line)) {
        auto p1 = line.find(':');
        auto p2 = line.find(':', p1 + 1);
        if (p1 == std::string::npos || p2 == std::string::npos) continue;
        std::string controllers = line.substr(p1 + 1, p2 - p1 - 1);
        std::string path = line.substr(p2 + 1);
        if (controllers.empty()) {  // cgroup v2
            for (std::string dir = path;; dir = dir.substr(0, dir.rfind('/'))) {
                std::ifstream m("/sys/fs/cgroup" + dir + "/cpu.max");
                std::string q;
                double period = 0;
                if (m >> q >> period && q != "max") consider(std::strtod(q.c_str(), nullptr), period);
                if (dir.empty() || dir == "/") break;
            }
        } else if (controllers.find("cpu") != std::string::npos) {  // cgroup v1
            for (const char* base : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
                std::ifstream q(std::string(base) + path + "/cpu.cfs_quota_us");
                std::ifstream p(std::string(base) + path + "/cpu.cfs_period_us");
                double quota = 0, period = 0;
                if (q >> quota && p >> period) consider(quota, period);
            }
        }
    }
    return best;
}

std::size_t default_threads() {
    std::size_t n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
    if (n == 0) {
        long c = sysconf(_SC_NPROCESSORS_ONLN);
        n = c > 0 ? static_cast<std::size_t>(c) : 1;
    }
    if (auto q = cgroup_quota()) n = std::min(n, *q);
    return std::max<std::size_t>(n, 1);
}

struct Job {
    std::size_t n = 0;
    std::size_t chunk = 1;
    FunctionRef<void(std::size_t, std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;
};

// The module is loaded after the process started, so by default its thread-locals would be allocated on a
// thread's first access, and the C library ends the process when that allocation fails (a new worker under a
// tight address-space limit). In the static TLS block they come with the thread's stack, or the thread does
// not start at all, which the pool handles.
#define VELMORA_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
VELMORA_THREAD_LOCAL bool t_inside_loop = false;
VELMORA_THREAD_LOCAL bool t_is_worker = false;
VELMORA_THREAD_LOCAL Job* t_job = nullptr;  // the loop a worker serves, for check_cancel()

std::atomic<CancelHook> g_cancel_hook{nullptr};

void record_failure(Job& job, std::exception_ptr e) {
    std::lock_guard lock(job.error_mutex);
    if (!job.error) job.error = std::move(e);
    job.failed.store(true, std::memory_order_relaxed);
}

// Chunks until the loop is done or has failed; every chunk starts with a cancellation check, so that a loop
// stops within one chunk of a request on every thread.
void run_chunks(Job& job) {
    for (;;) {
        std::size_t b = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
        if (b >= job.n || job.failed.load(std::memory_order_relaxed)) return;
        std::size_t e = std::min(job.n, b + job.chunk);
        try {
            check_cancel();
            (*job.body)(b, e);
        } catch (...) {
            record_failure(job, std::current_exception());
        }
    }
}

class Pool {
public:
    // A thread that cannot start (a tight address-space limit, a process cap) leaves the pool smaller:
    // results are the same at any size, and the pool is never destroyed with waiting workers, which would
    // hang in the condition variable's destructor or terminate on a joinable thread.
    explicit Pool(std::size_t threads) : pid_(getpid()) {
        workers_.reserve(threads - 1);  // bad_alloc leaves no pool behind: a later call tries again
        for (std::size_t i = 0; i + 1 < threads; ++i) {
            try {
                workers_.emplace_back([this, i] { work(i); });
            } catch (...) {
                break;
            }
        }
        threads_ = workers_.size() + 1;
    }
    // Workers live until the process ends (the pool is never destroyed), so no shutdown protocol is needed.

    pid_t pid() const { return pid_; }
    std::size_t threads() const { return threads_; }

    void run(Job& job) {
        std::lock_guard submit(submit_mutex_);
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            busy_ = workers_.size();
            ++generation_;
        }
        wake_.notify_all();
        t_inside_loop = true;
        run_chunks(job);
        t_inside_loop = false;
        // While the workers finish, the caller keeps asking whether to stop: they see the failed loop at their
        // next chunk or row and return.
        std::unique_lock lock(mutex_);
        while (!done_.wait_for(lock, std::chrono::milliseconds(20), [this] { return busy_ == 0; })) {
            if (job.failed.load(std::memory_order_relaxed)) continue;
            lock.unlock();
            try {
                check_cancel();
            } catch (...) {
                record_failure(job, std::current_exception());
            }
            lock.lock();
        }
        job_ = nullptr;
    }

private:
    void work(std::size_t index) {
        char name[16];  // no allocation on a new thread: nothing here may throw
        std::snprintf(name, sizeof name, "velmora-w%zu", index + 1);
        pthread_setname_np(pthread_self(), name);
        t_inside_loop = true;
        t_is_worker = true;
        std::uint64_t seen = 0;
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                job = job_;
            }
            t_job = job;
            run_chunks(*job);
            t_job = nullptr;
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    pid_t pid_;
    std::size_t threads_;
    std::vector<std::thread> workers_;
    std::mutex submit_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job* job_ = nullptr;
    std::size_t busy_ = 0;
    std::uint64_t generation_ = 0;
};

std::atomic<Pool*> g_pool{nullptr};

// The pool of this process. A child after fork() has none of its parent's threads: it abandons the
// inherited object (its mutexes may be in any state) and builds a fresh pool.
Pool& pool() {
    static std::mutex* create_mutex = new std::mutex;
    static pid_t create_pid = getpid();
    Pool* p = g_pool.load(std::memory_order_acquire);
    if (p && p->pid() == getpid()) return *p;
    if (create_pid != getpid()) {
        create_mutex = new std::mutex;  // the inherited one may have been held by a thread that no longer exists
        create_pid = getpid();
    }
    std::lock_guard lock(*create_mutex);
    p = g_pool.load(std::memory_order_acquire);
    if (p && p->pid() == getpid()) return *p;
    p = new Pool(thread_count_from(std::getenv("RAYON_NUM_THREADS"), std::getenv("RAYON_RS_NUM_CPUS"),
                                   default_threads()));
    g_pool.store(p, std::memory_order_release);
    return *p;
}

}  // namespace

std::size_t thread_count_from(const char* num_threads, const char* rs_num_cpus, std::size_t default_count) {
    std::size_t n = default_count;
    if (auto v = parse_count(num_threads)) {
        n = *v > 0 ? *v : default_count;
    } else if (auto w = parse_count(rs_num_cpus); w && *w > 0) {
        n = *w;
    }
    return std::clamp<std::size_t>(n, 1, kMaxThreads);
}


void set_cancel_hook(CancelHook hook) { g_cancel_hook.store(hook, std::memory_order_release); }

void check_cancel() {
    if (t_is_worker) {
        if (t_job != nullptr && t_job->failed.load(std::memory_order_relaxed)) throw Cancelled{};
        return;
    }
    CancelHook hook = g_cancel_hook.load(std::memory_order_acquire);
    if (hook == nullptr) return;
    // The hook may run host code (a signal handler) that calls into the library again: such a call runs
    // inline, never on the pool that this thread is waiting for.
    const bool was_inside = std::exchange(t_inside_loop, true);
    const bool stop = hook();
    t_inside_loop = was_inside;
    if (stop) throw Cancelled{};
}

std::size_t thread_count() { return pool().threads(); }

// Eight chunks a thread balance uneven rows; on one thread the chunks only pace the cancellation checks.
std::size_t default_chunk(std::size_t n) {
    std::size_t t = thread_count();
    return std::max<std::size_t>(1, n / (t * 8));
}

void parallel_chunks(std::size_t n, std::size_t chunk, FunctionRef<void(std::size_t, std::size_t)> body) {
    if (n == 0) return;
    chunk = std::max<std::size_t>(chunk, 1);
    auto inline_chunks = [&] {
        for (std::size_t b = 0; b < n; b += chunk) {
            check_cancel();
            body(b, std::min(n, b + chunk));
        }
    };
    if (t_inside_loop || n <= chunk) {
        inline_chunks();
        return;
    }
    Pool& p = pool();
    if (p.threads() <= 1) {
        inline_chunks();
        return;
    }
    Job job;
    job.n = n;
    job.chunk = chunk;
    job.body = &body;
    p.run(job);
    if (job.error) std::rethrow_exception(job.error);
}

void parallel_copy(void* dst, const void* src, std::size_t bytes) {
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    if (bytes == 0) return;
    std::size_t blocks = (bytes + kBlock - 1) / kBlock;
    parallel_chunks(blocks, 1, [&](std::size_t b, std::size_t e) {
        std::size_t from = b * kBlock, to = std::min(bytes, e * kBlock);
        std::memcpy(static_cast<char*>(dst) + from, static_cast<const char*>(src) + from, to - from);
    });
}

}  // namespace velmora::core
