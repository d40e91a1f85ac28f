<?php
// Draws the program icon (icons/icon-{16..256}.png) and the product logo (frontend/logo.png).
// Run once by hand (php tools/bilder_erzeugen.php); the PNGs are kept in the repository.
declare(strict_types=1);

$wurzel = dirname(__DIR__);
$fett = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';
$normal = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

function leinwand(int $b, int $h) {
    $bild = imagecreatetruecolor($b, $h);
    imagealphablending($bild, false);
    imagefilledrectangle($bild, 0, 0, $b - 1, $h - 1, imagecolorallocatealpha($bild, 0, 0, 0, 127));
    imagealphablending($bild, true);
    imagesavealpha($bild, true);
    return $bild;
}

function abgerundet($bild, int $x, int $y, int $g, int $r, int $farbe): void {
    imagefilledrectangle($bild, $x + $r, $y, $x + $g - $r, $y + $g, $farbe);
    imagefilledrectangle($bild, $x, $y + $r, $x + $g, $y + $g - $r, $farbe);
    foreach ([[$x + $r, $y + $r], [$x + $g - $r, $y + $r], [$x + $r, $y + $g - $r], [$x + $g - $r, $y + $g - $r]] as [$cx, $cy]) {
        imagefilledellipse($bild, $cx, $cy, 2 * $r, 2 * $r, $farbe);
    }
}

// The mark: a green rounded square with a white "K" and a yellow pennant, drawn at 1024 px.
function zeichen(string $fett) {
    $g = 1024;
    $bild = leinwand($g, $g);
    abgerundet($bild, 16, 16, $g - 32, 200, imagecolorallocate($bild, 0x1f, 0x6f, 0x43));
    $weiss = imagecolorallocate($bild, 255, 255, 255);
    $box = imagettfbbox(640, 0, $fett, 'K');
    $b = $box[2] - $box[0];
    imagettftext($bild, 640, 0, (int)(($g - $b) / 2 - $box[0] - 40), 790, $weiss, $fett, 'K');
    $gelb = imagecolorallocate($bild, 0xf2, 0xc1, 0x2e);
    imagefilledpolygon($bild, [700, 170, 900, 250, 700, 330], $gelb);
    imagefilledrectangle($bild, 680, 160, 710, 420, $weiss);
    return $bild;
}

function verkleinert($quelle, int $g) {
    $bild = leinwand($g, $g);
    imagealphablending($bild, false);
    imagecopyresampled($bild, $quelle, 0, 0, 0, 0, $g, $g, imagesx($quelle), imagesy($quelle));
    imagesavealpha($bild, true);
    return $bild;
}

$marke = zeichen($fett);
@mkdir("$wurzel/icons");
foreach ([16, 24, 32, 48, 64, 256] as $g) {
    imagepng(verkleinert($marke, $g), "$wurzel/icons/icon-$g.png", 9);
}

// The logo, 900 × 381: the mark on the left, the name and the claim on the right.
$logo = leinwand(900, 381);
imagealphablending($logo, true);
$klein = verkleinert($marke, 300);
imagecopy($logo, $klein, 20, 40, 0, 0, 300, 300);
$dunkel = imagecolorallocate($logo, 0x1b, 0x2a, 0x22);
$gruen = imagecolorallocate($logo, 0x1f, 0x6f, 0x43);
imagettftext($logo, 74, 0, 350, 190, $dunkel, $fett, 'Klubwerk');
imagettftext($logo, 74, 0, 350, 290, $gruen, $fett, 'CMS');
imagettftext($logo, 22, 0, 352, 340, $dunkel, $normal, 'Das CMS für deinen Verein');
imagepng($logo, "$wurzel/frontend/logo.png", 9);
