// Natural logarithm with IEEE results outside the domain.
vec3 NaturalLogarithm(vec3 x) {
  vec3 result = log(x);
  result = mix(result, vec3(-kInfinity), equal(x, vec3(0.0)));
  return mix(result, vec3(kNaN), lessThan(x, vec3(0.0)));
}
