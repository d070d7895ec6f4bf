// Glare: the pupil model and its spectral point-spread filter, the
// convolution of the bright pixels with it, and the composite over the
// tone-mapped image.
#include <string>
#include <utility>

#include "colormaps/ColorMap.h"
#include "engine/HdrPanel.h"
#include "engine/ImageFiles.h"
#include "engine/glare/PsfNormalization.h"
#include "engine/glare/WavelengthToRgb.h"
#include "gpu/Direct3DHelpers.h"
#include "gpu/ShaderLoading.h"
#include "platform/concurrency/ParallelForEach.h"
#include "platform/storage/InstalledLocation.h"

namespace Lumivex {

using Microsoft::WRL::ComPtr;

namespace {

// Four 32-bit float channels, 16 bytes a texel, which is the 16 in the size test that decides
// whether the filter's spectrum is kept.
constexpr DXGI_FORMAT kColor = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr DXGI_FORMAT kScalar = DXGI_FORMAT_R32_FLOAT;
// Two 32-bit floats a vertex, matching the single R32G32_FLOAT POSITION element of the pupil's
// input layout.
constexpr UINT kPupilVertexStride = 8;

// Drops any earlier buffer first, so a second loading run replaces it. With a null initialData the
// buffer is made without initial contents and must be written before use.
void CreateBuffer(ID3D11Device* device, UINT bytes, UINT bindFlags, const void* initialData,
                  ComPtr<ID3D11Buffer>& buffer) {
  buffer.Reset();
  const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bindFlags, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA data{initialData, bytes, bytes};
  ThrowIfFailed(device->CreateBuffer(&desc, initialData ? &data : nullptr, &buffer));
}

// Throws instead of returning an HRESULT, so callers can build textures inside expressions and
// array initialisers.
RenderTexture MakeTexture(ID3D11Device* device, uint32_t width, uint32_t height, DXGI_FORMAT format) {
  RenderTexture texture;
  ThrowIfFailed(texture.Create(device, width, height, format));
  return texture;
}

// Replaces the whole constant buffer, so the buffer must be exactly sizeof(GlareParameterBlock),
// as it is created in CreateGlareResources.
void WriteBlock(ID3D11DeviceContext* context, ID3D11Buffer* buffer, const GlareParameterBlock& block) {
  context->UpdateSubresource(buffer, 0, nullptr, &block, 0, 0);
}

// The FFT's pair k as render textures.
struct FftPair {
  ViewRenderTexture real;
  ViewRenderTexture imaginary;
};
// Pair k uses views 2k (real) and 2k + 1 (imaginary); pair 1, for example, is views 2 and 3. It is
// handed the addresses of the FFT's view slots, not copies, and here each pair is used before the
// FFT is released or resized.
FftPair PairOf(const GpuFft& fft, int32_t pair) {
  const auto w = static_cast<uint32_t>(fft.width);
  const auto h = static_cast<uint32_t>(fft.height);
  const int32_t r = 2 * pair;
  const int32_t i = 2 * pair + 1;
  return {ViewRenderTexture(w, h, std::addressof(fft.shaderResourceViews[r]), std::addressof(fft.renderTargetViews[r]),
                            std::addressof(fft.unorderedAccessViews[r])),
          ViewRenderTexture(w, h, std::addressof(fft.shaderResourceViews[i]), std::addressof(fft.renderTargetViews[i]),
                            std::addressof(fft.unorderedAccessViews[i]))};
}

// The filter's spectrum is kept between convolutions only while its two
// textures take at most this share of the memory the adapter reports.
constexpr uint64_t kKeptSpectrumShare = 4;

// Returns 0 when any query fails. Then the keep test divides 0 by the share, every spectrum counts
// as too large, and none is kept between convolutions.
uint64_t AdapterMemory(ID3D11Device* device) {
  ComPtr<IDXGIDevice> dxgiDevice;
  ComPtr<IDXGIAdapter> adapter;
  DXGI_ADAPTER_DESC desc{};
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(&dxgiDevice))) || FAILED(dxgiDevice->GetAdapter(&adapter)) ||
      FAILED(adapter->GetDesc(&desc)))
    return 0;
  // Dedicated video memory only. With 8 GiB, the two spectrum textures are kept while together
  // they take at most 2 GiB.
  return desc.DedicatedVideoMemory;
}

// Buffer creation inside the FFT is silent; a transform over missing buffers
// would leave garbage, so the stage stops here instead.
void ResizeFft(GpuFft& fft, ID3D11Device* device, ID3D11DeviceContext* context, uint32_t width, uint32_t height) {
  // Resizes only on a new size or when no texture exists yet, so repeated convolutions at one size
  // reuse the FFT's buffers.
  if (fft.width != static_cast<int32_t>(width) || fft.height != static_cast<int32_t>(height) || !fft.textures[0]) {
    fft.Resize(device, context, static_cast<int32_t>(width), static_cast<int32_t>(height));
  }
  // Every unordered-access view is checked, because any one the transform writes may be missing
  // after a failed resize.
  for (const auto& view : fft.unorderedAccessViews) {
    if (!view) throw HResultError(E_OUTOFMEMORY, "the FFT's buffers could not be made");
  }
}

}  // namespace

// Loads the glare's shaders, buffers and FFT as independent jobs in parallel, then the eyelash
// image. Each job writes different members, and the eyelash load runs only after all jobs have
// finished.
void HdrPanel::CreateGlareResources() {
  ID3D11Device* d = device.Get();
  // A null device fails with E_POINTER before any job starts.
  if (!d) throw HResultError(E_POINTER);
  std::vector<std::function<void()>> jobs = {
      [this, d] {
        pupilVertexShader.Reset();
        pupilInputLayout.Reset();
        const std::vector<uint8_t> bytes = ReadFileBytes(L"PupilVertexShader.cso");
        // The input layout is made from the same bytecode as the vertex shader, so it matches that
        // shader's input signature.
        ThrowIfFailed(d->CreateVertexShader(bytes.data(), bytes.size(), nullptr, &pupilVertexShader));
        const D3D11_INPUT_ELEMENT_DESC element{
            "POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
        ThrowIfFailed(d->CreateInputLayout(&element, 1, bytes.data(), bytes.size(), &pupilInputLayout));
      },
      [this, d] { LoadGeometryShader(d, pupilFiberGeometryShader, L"PupilFiberGeometryShader.cso"); },
      [this, d] { LoadPixelShader(d, pupilFiberPixelShader, L"PupilFiberPixelShader.cso"); },
      [this, d] {
        // The transform block is written once here. The parameter buffer starts empty and is
        // rewritten before each pass that reads it.
        const PupilTransformBlock transforms = MakePupilTransformBlock();
        CreateBuffer(d, sizeof(transforms), D3D11_BIND_CONSTANT_BUFFER, &transforms, pupilTransformBuffer);
        CreateBuffer(d, sizeof(GlareParameterBlock), D3D11_BIND_CONSTANT_BUFFER, nullptr, glareParameterBuffer);
      },
      [this, d] {
        // Sized for kPupilPointCount vertices; each pupil draw uploads the whole buffer from its
        // point list.
        CreateBuffer(d, kPupilPointCount * kPupilVertexStride, D3D11_BIND_VERTEX_BUFFER, nullptr, pupilVertexBuffer);
      },
      [this, d] { LoadGeometryShader(d, pupilParticleGeometryShader, L"PupilParticleGeometryShader.cso"); },
      [this, d] { LoadPixelShader(d, pupilParticlePixelShader, L"PupilParticlePixelShader.cso"); },
      [this, d] { ThrowIfFailed(LoadComputeShader(d, eComputeShader, L"EComputeShader.cso")); },
      [this, d] { ThrowIfFailed(LoadComputeShader(d, psfComputeShader, L"PsfComputeShader.cso")); },
      [this, d] { fft.Resize(d, context.Get(), 512, 512); },
  };
  concurrency::parallel_for_each(jobs.begin(), jobs.end(), [](const std::function<void()>& job) { job(); });

  // Every filter multiplies the pupil with this image: without it no glare
  // can be made, so the panel must not become ready.
  eyelashImage.Release();
  // An empty path means the image shipped in the installed package.
  const std::filesystem::path path = eyelashImagePath.empty()
                                         ? Windows::ApplicationModel::InstalledLocation() / "glare_eyelashes.png"
                                         : eyelashImagePath;
  const HRESULT hr = LoadImageByExtension(eyelashImage, L".png", path.wstring());
  // A load that reports success but yields no image is treated as a failure too, and the error is
  // E_FAIL when hr holds none.
  if (FAILED(hr) || !eyelashImage.GetImage(0, 0, 0)) {
    // Released so that no partial image is left for CreateGlareFilter to read.
    eyelashImage.Release();
    WriteLog(CurrentTicks(), L"The eyelash image cannot be read: " + path.wstring());
    throw HResultError(FAILED(hr) ? hr : E_FAIL, "eyelash image");
  }
}

// Takes the panel lock for the whole stage; both Locked methods below expect the caller to hold
// it.
void HdrPanel::SimulateGlare(const ProgressReporter& reporter, UpdateProgress& progress, const IRenderTexture& target,
                             const RenderTexture& glare, const RenderTexture& aperture, const IRenderTexture& convolved,
                             const IRenderTexture& bright, const IRenderTexture& base) {
  LockedPanel lock(*this);
  // A non-empty glareLeftOut skips filter, convolution and composite, and shows the image without
  // glare.
  if (!glareLeftOut.empty()) {
    LeaveOutGlareLocked(reporter, progress, target);
    return;
  }
  SimulateGlareLocked(reporter, progress, target, glare, aperture, convolved, bright, base);
}

// The only work is one copy; progress jumps straight to 100.
void HdrPanel::LeaveOutGlareLocked(const ProgressReporter& reporter, UpdateProgress& progress,
                                   const IRenderTexture& target) {
  // The tone-mapped image, through the colour map when one is selected; the
  // open said why.
  ThrowIfFailed(textureOperations.Copy(context.Get(), target, displayTexture));
  progress.GlaringProgress = 100.0;
  reporter.Report(progress);
}

void HdrPanel::SimulateGlareLocked(const ProgressReporter& reporter, UpdateProgress& progress,
                                   const IRenderTexture& target, const RenderTexture& glare,
                                   const RenderTexture& aperture, const IRenderTexture& convolved,
                                   const IRenderTexture& bright, const IRenderTexture& base) {
  // The progress passed in is reported once before any work.
  reporter.Report(progress);
  const GlareSizes sizes = ComputeGlareSizes(imageDetails.width, imageDetails.height);
  // The sizes are checked against the device's largest texture side before anything is allocated,
  // so an oversized image fails with the problem's text instead of a failed texture creation.
  if (const char* problem = GlareSizesProblem(sizes, Capacity().largestTextureSide)) {
    throw HResultError(E_INVALIDARG, problem);
  }
  ID3D11Device* d = device.Get();
  ID3D11DeviceContext* c = context.Get();

  // A close ends the glare between its steps (pupil, filter, convolution),
  // so that no pass is recorded after it.
  StopIfClosed();
  // One filter serves every light source and all bright pixels of a run: it
  // is made again only for a wavelength range raised since it was made.
  const uint64_t wavelengthRaises = changes.Counts()[kWavelengthChanged];
  // Example: the counter stood at 3 when the filter was made. A later call with wavelengthChanged
  // still set and the counter still 3 reuses the filter, as each light source of one run does. At
  // 4 the filter is rebuilt.
  if (!glareFilterCreated || (glareParameters.wavelengthChanged && wavelengthRaises != glareFilterWavelengthRaises)) {
    CreateGlareFilter(reporter, progress, sizes, glare, aperture);
    glareFilterWavelengthRaises = wavelengthRaises;
  }

  const uint32_t w = imageDetails.width;
  const uint32_t h = imageDetails.height;
  // The convolution depends on the filter and on the bright pixels, which follow the glare, blob
  // and tone-mapping parameters; other output changes reuse the last convolved image.
  const bool convolve = glareParameters.changed || blobParameters.changed || mantiuk06Parameters.changed;
  StopIfClosed();
  if (convolve) ConvolveGlare(reporter, progress, sizes, glare, convolved, bright);
  StopIfClosed();

  const OutputParameters& output = outputParameters;
  // The composite is redone when the convolution changed or when only the intensity or the colour
  // map did.
  if (convolve || output.glareIntensityChanged || output.selectedColorMapChanged || output.colorMapReversedChanged) {
    const float g = output.glareIntensity;
    // With a colour map, the tone-mapped luminance is mapped through the lookup texture and
    // becomes the base; otherwise the given base is used. Either way target = base + g ×
    // convolved.
    if (output.selectedColorMap) {
      RenderTexture mapped = MakeTexture(d, w, h, kColor);
      RenderTexture luminance = MakeTexture(d, w, h, kScalar);
      RenderTexture lookup;
      ThrowIfFailed(output.selectedColorMap->CreateTexture(d, lookup, output.colorMapReversed));
      textureOperations.Luminance(c, luminance, toneMappedTexture);
      textureOperations.ColorMapLookup(c, mapped, luminance, lookup);
      textureOperations.LinearCombination(c, target, mapped, glm::vec3(1.0f), convolved, glm::vec3(g, g, g));
    } else {
      textureOperations.LinearCombination(c, target, base, glm::vec3(1.0f), convolved, glm::vec3(g, g, g));
    }
    progress.GlaringProgress = 87.5;
    reporter.Report(progress);
  }
  progress.GlaringProgress = 100.0;
  reporter.Report(progress);
  // Set only after a run reaches its end, so a first run that throws leaves it false and the next
  // run builds the filter.
  glareFilterCreated = true;
}

void HdrPanel::CreateGlareFilter(const ProgressReporter& reporter, UpdateProgress& progress, const GlareSizes& sizes,
                                 const RenderTexture& glare, const RenderTexture& aperture) {
  WriteLog(CurrentTicks(), L"Creating glare filter!");
  // The old filter's spectrum is of no use now, and would sit beside the new
  // filter's work images.
  glareSpectrumValid = false;
  // Dropping both textures frees their memory before the new filter's images are allocated.
  glareSpectrumTextures[0] = RenderTexture();
  glareSpectrumTextures[1] = RenderTexture();
  ID3D11Device* d = device.Get();
  ID3D11DeviceContext* c = context.Get();
  // Every work image of the filter is m × m.
  const uint32_t m = sizes.apertureSide;
  const bool show = outputParameters.showIntermediateResults;

  // The pupil and the field are work images of the spectrum alone, given
  // back before the wavelengths' images are made (at 4000 x 3000 they are
  // 3 GiB).
  {
    RenderTexture a = MakeTexture(d, m, m, kColor);
    RenderTexture b = MakeTexture(d, m, m, kColor);
    {
      // Scoped so the pupil is freed as soon as it has been drawn into b.
      RenderTexture pupil = MakeTexture(d, sizes.pupilSide, sizes.pupilSide, kScalar);
      DrawPupil(pupil);
      StopIfClosed();
      textureOperations.DrawTexture(c, b, pupil);
    }

    // The aperture: eyelashes times pupil, the pupil reduced from double size.
    const DirectX::Image* lashes = eyelashImage.GetImage(0, 0, 0);
    // The image is checked again here because CreateGlareResources may have released it after a
    // failed load.
    if (!lashes) throw HResultError(E_FAIL, "no eyelash image");
    SourceRenderTexture eyelashTexture;
    // Uploaded in the image's own format and row pitch; DrawTexture then resamples it to m × m.
    ThrowIfFailed(eyelashTexture.Create(d, static_cast<uint32_t>(lashes->width), static_cast<uint32_t>(lashes->height),
                                        lashes->format, lashes->pixels, static_cast<uint32_t>(lashes->rowPitch)));
    textureOperations.DrawTexture(c, a, eyelashTexture);
    // The multiplication must come first: the dispatch below overwrites a and b, which it reads.
    textureOperations.Multiplication(c, aperture, a, b);
    ShowTexture(aperture, show);

    // The complex pupil field and its spectrum.
    WriteBlock(c, glareParameterBuffer.Get(), GlareParameterBlock{{kPupilRadius, 0.0f, 0.0f, 0.0f}});
    // Reads the aperture and writes the field's real and imaginary parts into a and b, which then
    // feed the FFT.
    ThrowIfFailed(textureOperations.Dispatch(c, eComputeShader.Get(),
                                             {a.GetRenderTargetView(), b.GetRenderTargetView()},
                                             {a.GetUnorderedAccessView(), b.GetUnorderedAccessView()},
                                             {glareParameterBuffer.Get()}, {aperture.GetShaderResourceView()}, m, m));
    ShowTexture(a, show);
    ResizeFft(fft, d, c, m, m);
    fft.LoadInputs(a.GetShaderResourceView(), b.GetShaderResourceView(), static_cast<int32_t>(m),
                   static_cast<int32_t>(m));
  }
  // Two runs with second argument 0 give the forward spectrum; the convolution's inverse uses 1.
  // The result is left in the pair at pingIndex.
  fft.Run(0, 0);
  fft.Run(1, 0);
  const FftPair spectrum = PairOf(fft, fft.pingIndex);
  progress.GlaringProgress = 12.5;
  reporter.Report(progress);
  StopIfClosed();

  // The 33 wavelengths' point-spread functions, each coloured by its RGB.
  RenderTexture s[3] = {MakeTexture(d, m, m, kColor), MakeTexture(d, m, m, kColor), MakeTexture(d, m, m, kColor)};
  // s[0] is the empty sum that the first wavelength adds to.
  const FLOAT black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  c->ClearRenderTargetView(s[0].GetRenderTargetView(), black);
  // Each dispatch reads the sum so far from s[input], adds one wavelength, and writes s[output];
  // the swap then makes the new sum the input. After the loop the full sum is therefore in
  // s[input].
  int input = 0;
  int output = 1;
  for (int j = 0; j < kFilterWavelengthCount; ++j) {
    StopIfClosed();
    const float wavelength = FilterWavelength(glareParameters.wavelengthFrom, glareParameters.wavelengthTo, j);
    const std::array<float, 3> rgb = WavelengthToRgb(wavelength);
    WriteBlock(c, glareParameterBuffer.Get(), GlareParameterBlock{{wavelength, rgb[0], rgb[1], rgb[2]}});
    ThrowIfFailed(textureOperations.Dispatch(c, psfComputeShader.Get(), {s[output].GetRenderTargetView()},
                                             {s[output].GetUnorderedAccessView()}, {glareParameterBuffer.Get()},
                                             {s[input].GetShaderResourceView(), spectrum.real.GetShaderResourceView(),
                                              spectrum.imaginary.GetShaderResourceView()},
                                             m, m));
    std::swap(input, output);
    // For j = 0 this is 12.5, and for j = 32 it is (1 + 1) × 12.5 = 25, which the filter's last
    // step then reports.
    progress.GlaringProgress = (j * 0.03125 + 1.0) * 0.125 * 100.0;
    reporter.Report(progress);
  }
  fft.Release();  // the spectrum is spent; the convolution sizes the FFT again

  // The summed functions, plus s[output] and s[2] as work images, make the glare filter. The
  // callback reports 25 % and stops the work if the panel was closed.
  FinishGlareFilter(textureOperations, d, c, glare, s[input], s[output], s[2], [&] {
    progress.GlaringProgress = 25.0;
    reporter.Report(progress);
    StopIfClosed();
  });
  ShowTexture(glare, show);
}

// Starts from an all-open pupil, draws fibres and then particles over it as point lists that the
// geometry shaders expand, and unbinds all of it at the end.
void HdrPanel::DrawPupil(const RenderTexture& pupil) {
  ID3D11DeviceContext* c = context.Get();
  const FLOAT open[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  c->ClearRenderTargetView(pupil.GetRenderTargetView(), open);

  ID3D11Buffer* const vertexBuffer = pupilVertexBuffer.Get();
  const UINT stride = kPupilVertexStride;
  const UINT offset = 0;
  ID3D11RenderTargetView* const renderTarget = pupil.GetRenderTargetView();
  const D3D11_VIEWPORT viewport = pupil.GetViewport();
  auto draw = [&](const PupilPoints& points, float size) {
    // The whole vertex buffer is copied from points.data(), so each list must hold at least
    // kPupilPointCount points.
    c->UpdateSubresource(vertexBuffer, 0, nullptr, points.data(), 0, 0);
    // The block's first slot carries this draw's fibre width or particle size.
    WriteBlock(c, glareParameterBuffer.Get(), GlareParameterBlock{{size, 0.0f, 0.0f, 0.0f}});
    c->Draw(static_cast<UINT>(points.size()), 0);
  };

  ThrowIfFailed(SetShaders(c, pupilVertexShader.Get(), pupilFiberGeometryShader.Get(), pupilFiberPixelShader.Get()));
  // These two buffers are unbound from the geometry stage's slots 0 and 1 at the end.
  ThrowIfFailed(SetConstantBuffers(c, {}, {pupilTransformBuffer.Get(), glareParameterBuffer.Get()}, {}));
  c->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
  c->IASetInputLayout(pupilInputLayout.Get());
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  c->OMSetRenderTargets(1, &renderTarget, nullptr);
  c->RSSetViewports(1, &viewport);
  c->RSSetState(textureOperations.rasterizerState.Get());
  draw(FibrePoints(), kFibreWidth);

  // Only the geometry and pixel shaders change; the vertex buffer, layout, target and viewport
  // stay bound for the particle draws.
  ThrowIfFailed(
      SetShaders(c, pupilVertexShader.Get(), pupilParticleGeometryShader.Get(), pupilParticlePixelShader.Get()));
  draw(ScatteredParticles(particleRandom), kScatteredParticleSize);
  draw(CentralParticles(particleRandom), kCentralParticleSize);
  draw(CentralParticles(particleRandom), kCentralParticleSize);

  // Unbinding keeps the pupil's shaders, buffers and target from leaking into the texture
  // operations' later passes.
  ID3D11Buffer* const noBuffers[2] = {nullptr, nullptr};
  c->GSSetConstantBuffers(0, 2, noBuffers);
  c->OMSetRenderTargets(0, nullptr, nullptr);
  ID3D11Buffer* const noVertexBuffer = nullptr;
  const UINT zero = 0;
  c->IASetVertexBuffers(0, 1, &noVertexBuffer, &zero, &zero);
  c->IASetInputLayout(nullptr);
  SetShaders(c, nullptr, nullptr, nullptr);
}

// Multiplies the bright image's spectrum by the filter's, inverts the product, centres it, and
// turns it into the glare added to the image.
void HdrPanel::ConvolveGlare(const ProgressReporter& reporter, UpdateProgress& progress, const GlareSizes& sizes,
                             const RenderTexture& glare, const IRenderTexture& convolved,
                             const IRenderTexture& bright) {
  ID3D11Device* d = device.Get();
  ID3D11DeviceContext* c = context.Get();
  const uint32_t u = sizes.convolutionWidth;
  const uint32_t t = sizes.convolutionHeight;
  const uint32_t w = imageDetails.width;
  const uint32_t h = imageDetails.height;
  const bool show = outputParameters.showIntermediateResults;
  const FLOAT zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  // The filter's spectrum, unless the one of an earlier call still holds.
  ResizeFft(fft, d, c, u, t);
  RenderTexture& filterReal = glareSpectrumTextures[0];
  RenderTexture& filterImaginary = glareSpectrumTextures[1];
  // Rebuilt when no spectrum is held or the convolution size changed since it was made.
  if (!glareSpectrumValid || filterReal.GetWidth() != u || filterReal.GetHeight() != t) {
    // Cleared first, so a throw while building leaves no spectrum marked valid.
    glareSpectrumValid = false;
    filterReal = MakeTexture(d, u, t, kColor);
    filterImaginary = MakeTexture(d, u, t, kColor);
    // Pair 0 must be the transform's input before CopyIn writes it.
    fft.pingIndex = 0;
    fft.pongIndex = 1;
    // Writes the filter, at its own size, into the real view of pair 0, which holds u × t.
    GpuFft::CopyIn(d, c, glare.GetShaderResourceView(), fft.unorderedAccessViews[0].Get(),
                   static_cast<int32_t>(glare.GetWidth()), static_cast<int32_t>(glare.GetHeight()),
                   static_cast<int32_t>(u), static_cast<int32_t>(t));
    // A zero imaginary part makes the input purely real.
    c->ClearRenderTargetView(fft.renderTargetViews[1].Get(), zero);
    fft.Run(0, 0);
    fft.Run(1, 0);
    const FftPair spectrum = PairOf(fft, fft.pingIndex);
    // Copied out because the FFT's pairs are about to be reused for the bright image.
    textureOperations.Copy(c, filterReal, spectrum.real);
    textureOperations.Copy(c, filterImaginary, spectrum.imaginary);
    glareSpectrumValid = true;
  }
  progress.GlaringProgress = 37.5;
  reporter.Report(progress);
  StopIfClosed();

  // The bright image's spectrum.
  ShowTexture(bright, show);
  fft.pingIndex = 0;
  fft.pongIndex = 1;
  GpuFft::CopyIn(d, c, bright.GetShaderResourceView(), fft.unorderedAccessViews[0].Get(), static_cast<int32_t>(w),
                 static_cast<int32_t>(h), static_cast<int32_t>(u), static_cast<int32_t>(t));
  c->ClearRenderTargetView(fft.renderTargetViews[1].Get(), zero);
  fft.Run(0, 0);
  fft.Run(1, 0);
  progress.GlaringProgress = 50.0;
  reporter.Report(progress);
  StopIfClosed();

  // The product goes straight into the other pair, which then becomes the
  // input of the inverse transform (no copy of the bright spectrum needed).
  const FftPair brightSpectrum = PairOf(fft, fft.pingIndex);
  const FftPair product = PairOf(fft, fft.pongIndex);
  ThrowIfFailed(textureOperations.Dispatch(
      c, textureOperations.complexMultiplicationComputeShader.Get(),
      {product.real.GetRenderTargetView(), product.imaginary.GetRenderTargetView()},
      {product.real.GetUnorderedAccessView(), product.imaginary.GetUnorderedAccessView()}, {},
      {filterReal.GetShaderResourceView(), filterImaginary.GetShaderResourceView(),
       brightSpectrum.real.GetShaderResourceView(), brightSpectrum.imaginary.GetShaderResourceView()},
      u, t));
  // The swap makes the product the ping pair, where the inverse runs read their input.
  std::swap(fft.pingIndex, fft.pongIndex);
  // Spectra too large to keep are made again by the next convolution.
  if (uint64_t{u} * t * 16 * 2 > AdapterMemory(d) / kKeptSpectrumShare) {
    filterReal = RenderTexture();
    filterImaginary = RenderTexture();
    glareSpectrumValid = false;
  }
  progress.GlaringProgress = 62.5;
  reporter.Report(progress);
  StopIfClosed();

  // Second argument 1: the inverse transform of the product.
  fft.Run(0, 1);
  fft.Run(1, 1);
  progress.GlaringProgress = 75.0;
  reporter.Report(progress);
  StopIfClosed();

  // Centre the filter's origin, keep the glare alone (less the bright pixels
  // themselves), never below 0, through the inverse 1.9 gamma.
  RenderTexture shifted = MakeTexture(d, u, t, kColor);
  RenderTexture difference = MakeTexture(d, w, h, kColor);
  RenderTexture clamped = MakeTexture(d, w, h, kColor);
  // Half the filter side, by which the result is shifted back in both axes.
  const auto half = static_cast<int32_t>(sizes.filterSide / 2);
  // Only the real part is used; the u × t result is shifted, and the subtraction writes a w × h
  // image.
  textureOperations.Shift(c, shifted, PairOf(fft, fft.pingIndex).real, -half, -half);
  textureOperations.Subtraction(c, difference, shifted, bright);
  textureOperations.LowerBound(c, clamped, difference, glm::vec3(0.0f));
  textureOperations.DrawGammaCorrected(c, convolved, clamped, 1.9f, true, 1.0f);
  // Freed after each convolution; the next one resizes it again.
  fft.Release();
}

}  // namespace Lumivex
