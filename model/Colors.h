// Colour values shown in the image details. Values are linear and not limited
// to 0..1: statistics of HDR images exceed 1.
#pragma once

#include <memory>

namespace Lumivex {

class IColor {
 public:
  virtual ~IColor() = default;
  virtual float Red() const = 0;
  virtual void Red(float value) = 0;
  virtual float Green() const = 0;
  virtual void Green(float value) = 0;
  virtual float Blue() const = 0;
  virtual void Blue(float value) = 0;
  virtual float Alpha() const = 0;
  virtual void Alpha(float value) = 0;
};

// Four independent channels; starts as opaque black.
class Color final : public IColor {
 public:
  Color();
  float Red() const override { return red; }
  void Red(float value) override { red = value; }
  float Green() const override { return green; }
  void Green(float value) override { green = value; }
  float Blue() const override { return blue; }
  void Blue(float value) override { blue = value; }
  float Alpha() const override { return alpha; }
  void Alpha(float value) override { alpha = value; }

 private:
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 1.0f;
};

// One grey value read and written through each of red, green and blue, so the
// three always read equal; starts as opaque black.
class GreyValueColor final : public IColor {
 public:
  GreyValueColor();
  float Red() const override { return grey; }
  void Red(float value) override { grey = value; }
  float Green() const override { return grey; }
  void Green(float value) override { grey = value; }
  float Blue() const override { return grey; }
  void Blue(float value) override { grey = value; }
  float Alpha() const override { return alpha; }
  void Alpha(float value) override { alpha = value; }

 private:
  float grey = 0.0f;
  float alpha = 1.0f;
};

}  // namespace Lumivex
