/*
 * Builds a tiny model file in the legacy GGML layout entirely in memory, then writes it to disk in
 * one go. writeTinyGgmlModel emits the header values, a random mel filter bank and the word
 * vocabulary, then every tensor through Writer. Writer's tensor method writes each tensor's header
 * and fills it with ones, zeros or values from a seeded generator. layer adds one block's
 * normalisation, MLP and attention tensors under a name prefix. The generator starts from the same
 * seed and is drawn in a fixed order, so every run writes identical bytes; reordering any random
 * write changes all later values.
 */
#include "ggml_test_model.h"

#include <QByteArray>
#include <QFile>
#include <QFloat16>

#include <cstdint>
#include <cstring>
#include <vector>

namespace murvel::test {
namespace {

constexpr std::int32_t kVocab = 51864; // English: token ids up to the timestamps
constexpr std::int32_t kWordTokens = 50256; // ids below the end-of-text token
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kState = 8;
constexpr std::int32_t kHeads = 2;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kMels = 80;

// Accumulates the whole file in one byte array; numbers are appended in the host's byte order with
// no padding between them.
class Writer
{
public:
    void i32(std::int32_t v) { raw(&v, sizeof v); }
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void f32(float v) { raw(&v, sizeof v); }
    void bytes(const QByteArray &b) { m_data += b; }
    const QByteArray &data() const { return m_data; }

    // Uniform in [-scale, scale] from a linear congruential sequence.
    float next(float scale)
    {
        // Advances the 64-bit state, wrapping on overflow; the top 53 bits then become a double in
        // [0, 1), which is mapped onto [-scale, scale).
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double unit = double(m_state >> 11) / double(1ULL << 53);
        return float((unit * 2.0 - 1.0) * scale);
    }

    enum class Fill { random, ones, zeros };

    // Weight matrices are half precision (the library's convolution wants that), the rest f32.
    void tensor(const QByteArray &name, std::vector<std::int32_t> shape, Fill fill = Fill::random)
    {
        // Layer-norm weights have one dimension, so they stay f32; only matrices and convolution
        // kernels named ".weight" become half. For example, "mlp.0.weight" with shape {8, 32}
        // writes 256 halves, or 512 bytes.
        const bool half = shape.size() >= 2 && name.endsWith(".weight");
        // Tensor header: dimension count, name length, type flag (1 half, 0 f32), each dimension,
        // then the name bytes, followed by the data.
        i32(std::int32_t(shape.size()));
        i32(std::int32_t(name.size()));
        i32(half ? 1 : 0);
        std::int64_t count = 1;
        for (std::int32_t n : shape) {
            i32(n);
            count *= n;
        }
        bytes(name);
        for (std::int64_t i = 0; i < count; ++i) {
            const float value = fill == Fill::random ? next(0.2f) : fill == Fill::ones ? 1.0f : 0.0f;
            if (half) {
                const qfloat16 h(value);
                raw(&h, sizeof h);
            } else {
                f32(value);
            }
        }
    }

private:
    void raw(const void *p, std::size_t n) { m_data.append(static_cast<const char *>(p), qsizetype(n)); }
    QByteArray m_data;
    std::uint64_t m_state = 42;
};

// Ids 0 to 2 have fixed texts; every other id becomes a space followed by its base-26 letters,
// least significant first. For example, 27 gives " bb" and 26 gives " ab".
QByteArray wordToken(std::int32_t id)
{
    switch (id) {
    case 0: return " "; // the library looks these three up by text
    case 1: return " -";
    case 2: return " '";
    default: break;
    }
    QByteArray word(" ");
    for (std::int32_t n = id; n > 0; n /= 26)
        word += char('a' + n % 26);
    return word;
}

// The attention block has no key bias; only query, value and out carry one. With cross set, the
// decoder gets a second attention set named cross_attn.
void layer(Writer &w, const QByteArray &prefix, bool cross)
{
    using F = Writer::Fill;
    const QList<QByteArray> attentions = cross ? QList<QByteArray>{"attn", "cross_attn"} : QList<QByteArray>{"attn"};
    w.tensor(prefix + "mlp_ln.weight", {kState}, F::ones);
    w.tensor(prefix + "mlp_ln.bias", {kState}, F::zeros);
    w.tensor(prefix + "mlp.0.weight", {kState, 4 * kState});
    w.tensor(prefix + "mlp.0.bias", {4 * kState}, F::zeros);
    w.tensor(prefix + "mlp.2.weight", {4 * kState, kState});
    w.tensor(prefix + "mlp.2.bias", {kState}, F::zeros);
    for (const QByteArray &attn : attentions) {
        w.tensor(prefix + attn + "_ln.weight", {kState}, F::ones);
        w.tensor(prefix + attn + "_ln.bias", {kState}, F::zeros);
        w.tensor(prefix + attn + ".query.weight", {kState, kState});
        w.tensor(prefix + attn + ".query.bias", {kState}, F::zeros);
        w.tensor(prefix + attn + ".key.weight", {kState, kState});
        w.tensor(prefix + attn + ".value.weight", {kState, kState});
        w.tensor(prefix + attn + ".value.bias", {kState}, F::zeros);
        w.tensor(prefix + attn + ".out.weight", {kState, kState});
        w.tensor(prefix + attn + ".out.bias", {kState}, F::zeros);
    }
}

} // namespace

bool writeTinyGgmlModel(const QString &path)
{
    using F = Writer::Fill;
    Writer w;
    w.u32(0x67676d6c); // "ggml"
    // Consecutive i32 header values; the widths and contexts here must agree with the tensor
    // shapes written below.
    for (std::int32_t v : {kVocab, kAudioCtx, kState, kHeads, 1, kTextCtx, kState, kHeads, 1, kMels, 1 /* f16 */})
        w.i32(v);
    // Mel filter bank: 80 filters over 201 frequency bins.
    w.i32(kMels);
    w.i32(201);
    // The filter values lie in [0, 1], drawn from the same generator before any tensor, so they
    // shift every later random weight.
    for (int i = 0; i < kMels * 201; ++i)
        w.f32(w.next(0.5f) + 0.5f);
    // Only ids below kWordTokens get text, each written as a u32 length followed by its bytes.
    w.i32(kWordTokens);
    for (std::int32_t id = 0; id < kWordTokens; ++id) {
        const QByteArray word = wordToken(id);
        w.u32(std::uint32_t(word.size()));
        w.bytes(word);
    }

    w.tensor("encoder.positional_embedding", {kState, kAudioCtx});
    w.tensor("encoder.conv1.weight", {3, kMels, kState});
    w.tensor("encoder.conv1.bias", {1, kState}, F::zeros);
    w.tensor("encoder.conv2.weight", {3, kState, kState});
    w.tensor("encoder.conv2.bias", {1, kState}, F::zeros);
    w.tensor("encoder.ln_post.weight", {kState}, F::ones);
    w.tensor("encoder.ln_post.bias", {kState}, F::zeros);
    layer(w, "encoder.blocks.0.", false);
    w.tensor("decoder.positional_embedding", {kState, kTextCtx});
    w.tensor("decoder.token_embedding.weight", {kState, kVocab});
    w.tensor("decoder.ln.weight", {kState}, F::ones);
    w.tensor("decoder.ln.bias", {kState}, F::zeros);
    layer(w, "decoder.blocks.0.", true);

    QFile file(path);
    // False if the file cannot be opened or if fewer bytes are written than were built.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(w.data()) == w.data().size();
}

} // namespace murvel::test
