// The plain driver of a fuzz target: feeds every file named on the command line (files of a
// folder in name order; a missing path is skipped, as the real replies may be absent) to
// LLVMFuzzerTestOneInput, and with --mutations N also N altered copies of each. The copies
// come from a fixed seed, so a failure repeats with the same arguments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const Bytes &input)
{
    // A copy of exactly the input's size, so that a read past its end is caught.
    auto *copy = static_cast<uint8_t *>(std::malloc(std::max<size_t>(input.size(), 1)));
    if (!input.empty())
        std::memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    std::free(copy);
}

// One altered copy: a few byte changes, a cut, a repeated slice or bytes that JSON and the
// repairs care about.
Bytes mutated(const Bytes &input, std::mt19937 &random)
{
    Bytes out = input;
    static const char special[] = "{}[]\",:0-9eEnN\\\0 ";
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
        const size_t at = out.empty() ? 0 : random() % out.size();
        switch (random() % 6) {
        case 0:
            if (!out.empty())
                out[at] = uint8_t(random());
            break;
        case 1:
            if (!out.empty())
                out[at] = uint8_t(special[random() % (sizeof special - 1)]);
            break;
        case 2:
            out.insert(out.begin() + long(at), uint8_t(special[random() % (sizeof special - 1)]));
            break;
        case 3:
            out.resize(at);
            break;
        case 4:
            if (!out.empty())
                out.erase(out.begin() + long(at), out.begin() + long(std::min(out.size(), at + 1 + random() % 16)));
            break;
        default: {
            const size_t length = std::min<size_t>(out.size() - at, 1 + random() % 64);
            const Bytes slice(out.begin() + long(at), out.begin() + long(at + length));
            out.insert(out.begin() + long(at), slice.begin(), slice.end());
            break;
        }
        }
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    int mutations = 0;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::atoi(argv[++i]);
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> inside;
            for (const auto &entry : std::filesystem::directory_iterator(arg, error)) {
                if (entry.is_regular_file())
                    inside.push_back(entry.path());
            }
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else if (std::filesystem::is_regular_file(arg, error)) {
            files.emplace_back(arg);
        }
    }

    size_t runs = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        const Bytes input = readAll(files[f]);
        run(input);
        ++runs;
        std::mt19937 random(uint32_t(f + 1));
        for (int m = 0; m < mutations; ++m, ++runs)
            run(mutated(input, random));
    }
    std::printf("%zu files, %zu inputs\n", files.size(), runs);
    return files.empty() ? 1 : 0;
}
