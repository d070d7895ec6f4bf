// The contrast transducer of TransformToR and TransformToG. A gradient G (a
// difference of log10 luminance) has the Weber contrast W = 10^|G| - 1; its
// response is sign(G) T(W), where T counts just-noticeable contrast steps,
// normalised to 1 at the last entry below. T is nearly linear for small
// contrasts and compressive for large ones, so a contrast factor that scales
// the responses changes small and large gradients differently. (A pure power
// law would scale every gradient alike, which the display fit undoes.)

// W at the responses i / 106, i = 0 .. 106; T is linear between entries.
const int kTransducerSteps = 106;
const float kTransducerWeber[kTransducerSteps + 1] = float[](
    0.000000, 0.010000, 0.021180, 0.031830, 0.042628, 0.053819, 0.065556, 0.077960,
    0.091140, 0.105203, 0.120255, 0.136410, 0.153788, 0.172518, 0.192739, 0.214605,
    0.238282, 0.263952, 0.291817, 0.322099, 0.355040, 0.390911, 0.430009, 0.472663,
    0.519238, 0.570138, 0.625811, 0.686754, 0.753519, 0.826720, 0.907041, 0.995242,
    1.092169, 1.198767, 1.316090, 1.445315, 1.587756, 1.744884, 1.918345, 2.109983,
    2.321863, 2.556306, 2.815914, 3.103613, 3.422694, 3.776862, 4.170291, 4.607686,
    5.094361, 5.636316, 6.240338, 6.914106, 7.666321, 8.506849, 9.446889, 10.499164,
    11.678143, 13.000302, 14.484414, 16.151900, 18.027221, 20.138345, 22.517282, 25.200713,
    28.230715, 31.655611, 35.530967, 39.920749, 44.898685, 50.549857, 56.972578, 64.280589,
    72.605654, 82.100619, 92.943020, 105.339358, 119.530154, 135.795960, 154.464484, 175.919088,
    200.608905, 229.060934, 261.894494, 299.838552, 343.752526, 394.651294, 453.735325, 522.427053,
    602.414859, 695.706358, 804.693100, 932.229271, 1081.727632, 1257.276717, 1463.784297, 1707.153398,
    1994.498731, 2334.413424, 2737.298517, 3215.770944, 3785.169959, 4464.187290, 5275.653272, 6247.520102,
    7414.094945, 8817.590551, 10510.080619);

const float kLn10 = 2.302585093;

// 10^|g| - 1 without the cancellation of exp near zero, where most gradients
// of a photograph lie (the Taylor series is exact to float below x = 0.5).
float WeberContrast(float g) {
  float x = abs(g) * kLn10;
  if (x >= 0.5) return exp(x) - 1.0;
  return x * (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0 * (1.0 + x / 5.0 * (1.0 + x / 6.0 *
             (1.0 + x / 7.0 * (1.0 + x / 8.0 * (1.0 + x / 9.0))))))));
}

// log10(1 + w) for w >= 0, again without cancellation for small w: the series
// of 2 atanh(z), z = w / (2 + w), is exact to float up to w = 1.
float LogContrast(float w) {
  if (w >= 1.0) return log(1.0 + w) / kLn10;
  float z = w / (2.0 + w), z2 = z * z;
  float series = 1.0 + z2 * (1.0 / 3.0 + z2 * (1.0 / 5.0 + z2 * (1.0 / 7.0 + z2 * (1.0 / 9.0 +
                 z2 * (1.0 / 11.0 + z2 * (1.0 / 13.0))))));
  return 2.0 * z * series / kLn10;
}

// Both directions sum the table's segments instead of searching it: indexing
// the table with a computed index is very slow on some devices, a fully
// unrolled sum over constant entries is not. Segment i contributes its part of
// one step, from nothing below W_i to all of it above W_(i+1).
float Response(float g) {
  float w = WeberContrast(g);
  float steps = 0.0;
  [[unroll]] for (int i = 0; i < kTransducerSteps; ++i) {
    steps += clamp((w - kTransducerWeber[i]) / (kTransducerWeber[i + 1] - kTransducerWeber[i]), 0.0, 1.0);
  }
  return sign(g) * steps / float(kTransducerSteps);
}

// Responses beyond [-1, 1] saturate at the table's end.
float GradientOf(float r) {
  float t = abs(r) * float(kTransducerSteps);
  float w = 0.0;
  [[unroll]] for (int i = 0; i < kTransducerSteps; ++i) {
    w += clamp(t - float(i), 0.0, 1.0) * (kTransducerWeber[i + 1] - kTransducerWeber[i]);
  }
  return sign(r) * LogContrast(w);
}
